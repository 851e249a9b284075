#!/usr/bin/env python3
"""Quivane seen from outside, as a screen reader sees it.

Starts the built program in a folder of WAV files on a private X server, with
a private D-Bus session and AT-SPI registry, and drives it only through the
accessibility interface and the keyboard: the start-up question answered
"Non" by its button's action, the main window's controls found by their names
and tooltips, the copy button pressed by its action, and a whole session run
with Tab, Space, Escape and an arrow key through the five windows. The format
boxes and the dialogs' buttons are then worked by their actions alone, as a
screen reader's activate works them, down to "Quitter"; the About box is
checked to be a window of the main window, off the task bars. The program has
no sound server: it must work without one.

Usage: test_accessibility.py PATH_TO_QUIVANE
Exit status: 0 passed, 1 failed, 77 skipped (no X server, no pyatspi or no xprop).
"""

import importlib.util
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import wave

SKIP = 77
SYSTEM_PYTHON = "/usr/bin/python3"

MAIN_TITLE = "Quivane v.1.2.2"
QUESTION_TITLE = "Définir un répertoire de destination"
QUESTION = "Aucun répertoire de destination n'est défini ! Voulez-vous en définir un maintenant ? "
NO_DESTINATION = "(Pas de répertoire défini...)"
NO_FORMAT = "Attention, plus aucun fichier ne sera affiché !"
NOTHING_TO_COPY = "Vous n'avez sélectionné aucun fichier à copier !"
EMPTY_NAME = "Vous devez saisir un nom de dossier."
WAV_FILES = ["hat.wav", "kick.wav", "snare.wav"]
OTHER_FILES = ["loop.mp3", "voice.wma"]
SOUND_FILES = sorted(WAV_FILES + OTHER_FILES)

# Generous: the suite runs many programs at once.
FOCUS_TIMEOUT = 15
WINDOW_TIMEOUT = 30

KEY_TAB = 0xFF09
KEY_SPACE = 0x0020
KEY_ESCAPE = 0xFF1B
KEY_DOWN = 0xFF54

# The main window's controls that carry a tooltip: the tooltip is their description.
DESCRIBED = [
    ("combo box", None, "Choisissez le lecteur source"),
    ("list", "Dossiers", "Naviguez dans les dossiers ; les fichiers seront affichés à droite"),
    ("filler", "Lecteur audio/vidéo", "Lecteur audio/vidéo ; Double-clic pour vidéo plein écran"),
    ("check box", "Rejouer les fichiers copiés", "Rejoue un fichier après sa copie (sauf s'il a été effacé)"),
    ("check box", "Supprimer la source après copie si possible",
     "Supprime un fichier après sa copie, si la source est effaçable (ne fonctionne pas sur les CD ou DVD, par exemple)"),
    ("check box", "Suppression via le clic-droit",
     "Permet de supprimer un fichier par un simple clic-droit ; à activer pour plus de rapidité, mais attention aux erreurs de manipulations !"),
    ("check box", "Demander confirmation des suppressions de fichiers",
     "Affiche une boite de confirmation pour chaque demande de suppression de fichier ; à laisser coché pour éviter les erreurs de manipulation"),
    ("check box", "WAV", "Affiche les fichiers wav"),
    ("check box", "MP3", "Affiche les fichiers mp3"),
    ("check box", "WMA", "Affiche les fichiers wma"),
    ("push button", "Autres formats", "Choix d'autres formats à lire"),
    ("check box", "Lecture automatique",
     "Permet d'écouter automatiquement les sons quand dès qu'ils sont sélectionnés."),
    ("label", "Ligne d'état", "Chemin et nom du fichier sélectionné, avec son n° et sa taille en Ko"),
    ("label", "Dossier de destination", "Dossier dans lequel seront copiés les fichiers"),
    ("push button", "Copier",
     "Copier le fichier sélectionné dans le dossier de destination (= doucle-clic ou touche Entrée)"),
    ("push button", "Effacer",
     "supprime le fichier sélectionné (= clic-droit si l'option est activée ou touche Backspace)"),
    ("push button", "Définir", "Permet de définir le dossier de destination"),
    ("push button", "Explorer", "Remplace le dossier de navigaion en cours par le dossier de destination"),
    ("push button", "À propos", ""),
    ("push button", "Quitter", "Ferme le programme"),
]

PLAYER = ("filler", "Lecteur audio/vidéo")
# The main window's Tab order, from the button that has the focus at start.
MAIN_TABS = [
    ("push button", "Définir"), ("push button", "Copier"), ("check box", "WMA"), ("check box", "MP3"),
    ("check box", "WAV"), ("push button", "Explorer"), ("image", "Bannière Quivane"),
    ("check box", "Supprimer la source après copie si possible"),
    ("check box", "Demander confirmation des suppressions de fichiers"), ("push button", "Effacer"),
    ("check box", "Rejouer les fichiers copiés"), ("check box", "Suppression via le clic-droit"),
    ("push button", "Autres formats"), ("check box", "Lecture automatique"), ("push button", "À propos"),
    ("push button", "Quitter"), ("combo box", None), ("list", "Dossiers"), ("list", "Fichiers"),
    PLAYER, ("push button", "Définir"),
]
FORM2_TABS = [
    ("combo box", None), ("list", "Dossiers de destination"), ("push button", "VALIDER"),
    ("push button", "Annuler"), ("push button", "Nouveau dossier"), ("combo box", None),
]
NEW_FOLDER_TABS = [
    ("text", "Nom du nouveau dossier"), ("push button", "Valider"), ("push button", "Annuler"),
    ("text", "Nom du nouveau dossier"),
]
FORMAT_BOXES = ["AIFF", "AIF", "AU", "OGG", "MID", "AVI", "MPG", "MPEG", "WMV", "DIVX"]
FORMATS_TABS = ([("push button", "VALIDER"), ("push button", "Tous"), ("push button", "Aucun")]
                + [("check box", box) for box in FORMAT_BOXES] + [("push button", "VALIDER")])
ABOUT_TABS = [("push button", "OK"), ("label", "Description"), ("push button", "OK")]


Atspi = None  # imported once the private buses are up
XPROP = None  # found at start


class Failure(Exception):
    pass


class Abort(BaseException):
    """Ends the test at once, past the waits that retry on any Exception."""


def skip(reason):
    print(f"SKIP: {reason}")
    sys.exit(SKIP)


def ensure_pyatspi():
    """pyatspi is Debian's; another python3 on PATH may not see it."""
    if importlib.util.find_spec("pyatspi") is not None:
        return
    if os.path.realpath(sys.executable) != os.path.realpath(SYSTEM_PYTHON) and os.access(SYSTEM_PYTHON, os.X_OK):
        os.execv(SYSTEM_PYTHON, [SYSTEM_PYTHON, os.path.abspath(__file__)] + sys.argv[1:])
    skip("python3-pyatspi is not installed (scripts/deps.sh installs it)")


def find_tool(*candidates):
    for candidate in candidates:
        path = shutil.which(candidate) if "/" not in candidate else candidate
        if path and os.access(path, os.X_OK):
            return path
    return None


def wait_for(predicate, timeout, what, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = predicate()
        except Exception:  # objects come and go while windows open and close
            value = None
        # Not "if value": an accessible without children counts as false.
        if value is not None and value is not False:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout} s waiting for {what() if callable(what) else what}")
        time.sleep(interval)


def write_wav(path, frequency):
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(22050)
        frames = bytearray()
        for i in range(2205):
            value = 8000 if (i * frequency * 2 // 22050) % 2 else -8000
            frames += struct.pack("<h", value)
        out.writeframes(bytes(frames))


class Session:
    """A private X server, D-Bus session bus and AT-SPI bus, stopped in reverse order."""

    def __init__(self, root):
        self.root = root
        self.processes = []
        self.env = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "SESSION_MANAGER", "AT_SPI_BUS_ADDRESS", "QT_QPA_PLATFORM"):
            self.env.pop(name, None)
        home = os.path.join(root, "home")
        runtime = os.path.join(root, "runtime")
        os.makedirs(home)
        os.makedirs(runtime, mode=0o700)
        self.env.update(HOME=home, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        XDG_CACHE_HOME=os.path.join(home, ".cache"), NO_AT_BRIDGE="0", LC_ALL="C.UTF-8")

    def log(self, name):
        return open(os.path.join(self.root, name + ".log"), "wb")

    def spawn(self, name, args, **kwargs):
        process = subprocess.Popen(args, env=self.env, stdin=subprocess.DEVNULL, start_new_session=True,
                                   **kwargs)
        self.processes.append((name, process))
        return process

    def start(self, xvfb, window_manager, dbus_daemon, bus_launcher):
        read_fd, write_fd = os.pipe()
        self.spawn("Xvfb", [xvfb, "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                   pass_fds=(write_fd,), stdout=self.log("xvfb"), stderr=subprocess.STDOUT)
        os.close(write_fd)
        display = self.read_line(read_fd, 20, "the X server's display number")
        self.env["DISPLAY"] = ":" + display

        # A desktop has a window manager: it gives the focus back when a dialog closes.
        ready = os.path.join(self.root, "window-manager-ready")
        self.spawn("openbox", [window_manager, "--sm-disable", "--startup", f"touch {ready}"],
                   stdout=self.log("openbox"), stderr=subprocess.STDOUT)
        wait_for(lambda: os.path.exists(ready), 20, "the window manager", interval=0.1)

        read_fd, write_fd = os.pipe()
        self.spawn("dbus-daemon", [dbus_daemon, "--session", "--nofork", f"--print-address={write_fd}"],
                   pass_fds=(write_fd,), stdout=self.log("dbus"), stderr=subprocess.STDOUT)
        os.close(write_fd)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.read_line(read_fd, 20, "the session bus address")

        self.spawn("at-spi-bus-launcher", [bus_launcher, "--launch-immediately"], stdout=self.log("at-spi"),
                   stderr=subprocess.STDOUT)
        wait_for(self.accessibility_bus_ready, 20, "the AT-SPI bus", interval=0.2)
        # pyatspi reads these when it is first imported.
        for name in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "HOME", "XDG_RUNTIME_DIR"):
            os.environ[name] = self.env[name]
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)

    @staticmethod
    def read_line(fd, timeout, what):
        import select
        data = b""
        deadline = time.monotonic() + timeout
        with os.fdopen(fd, "rb", buffering=0) as pipe:
            while not data.endswith(b"\n"):
                remaining = deadline - time.monotonic()
                if remaining <= 0 or not select.select([pipe], [], [], remaining)[0]:
                    raise Failure(f"timed out waiting for {what}")
                chunk = pipe.read(256)
                if not chunk:
                    raise Failure(f"no {what}: the process ended")
                data += chunk
        return data.decode().strip()

    def accessibility_bus_ready(self):
        # Asked without activating it, so that only the launcher started here runs.
        result = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"], env=self.env, capture_output=True,
            timeout=10)
        return result.returncode == 0 and b"boolean true" in result.stdout

    def stop(self):
        for name, process in reversed(self.processes):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait(5)
            else:
                # What a finished leader started may still run in its group.
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except (ProcessLookupError, PermissionError):
                    pass

    def dump_logs(self):
        for name in sorted(os.listdir(self.root)):
            if name.endswith(".log"):
                with open(os.path.join(self.root, name), "rb") as log:
                    text = log.read().decode(errors="replace").strip()
                if text:
                    print(f"--- {name}\n{text[-4000:]}")


class Program:
    """The program's accessible tree, seen through pyatspi."""

    def __init__(self, pyatspi, process):
        self.at = pyatspi
        self.process = process
        self.app = wait_for(self.find_application, 60, "the program on the accessibility bus", interval=0.3)

    def find_application(self):
        if self.process.poll() is not None:
            raise Abort(f"the program ended at start-up with status {self.process.returncode}")
        desktop = self.at.Registry.getDesktop(0)
        # States and names change under the test's eyes: read them afresh each time.
        desktop.set_cache_mask(Atspi.Cache.NONE)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.get_process_id() == self.process.pid:
                app.set_cache_mask(Atspi.Cache.NONE)
                return app
        return None

    @staticmethod
    def walk(node):
        yield node
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                yield from Program.walk(child)

    def showing(self, node):
        return node.getState().contains(self.at.STATE_SHOWING)

    def window(self, title, timeout=WINDOW_TIMEOUT):
        def find():
            for i in range(self.app.childCount):
                top = self.app.getChildAtIndex(i)
                if top is not None and top.name == title and self.showing(top):
                    return top
            return None
        return wait_for(find, timeout, f"the window \"{title}\"")

    def gone(self, title, timeout=WINDOW_TIMEOUT):
        def hidden():
            for i in range(self.app.childCount):
                top = self.app.getChildAtIndex(i)
                if top is not None and top.name == title and self.showing(top):
                    return False
            return True
        wait_for(hidden, timeout, f"the window \"{title}\" to close")

    def control(self, window, role, name=None):
        for node in self.walk(window):
            if node.getRoleName() == role and (name is None or node.name == name):
                return node
        raise Failure(f"no {role} named \"{name}\" in \"{window.name}\"")

    def act(self, node, name):
        action = node.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        if name not in names:
            raise Failure(f"\"{node.name}\" has no {name} action, only {names}")
        if not action.doAction(names.index(name)):
            raise Failure(f"the {name} action of \"{node.name}\" failed")

    def press(self, node):
        self.act(node, "Press")

    def toggle(self, node):
        self.act(node, "Toggle")

    def checked(self, node):
        return node.getState().contains(self.at.STATE_CHECKED)

    def listed(self, window):
        files = self.control(window, "list", "Fichiers")
        return sorted(files.getChildAtIndex(i).name for i in range(files.childCount))

    def text(self, node):
        text = node.queryText()
        return text.getText(0, text.characterCount)

    def key(self, keysym):
        self.at.Registry.generateKeyboardEvent(keysym, None, self.at.KEY_SYM)

    def focus(self, window):
        """The deepest showing control of the window that has the keyboard focus."""
        found = None
        for node in self.walk(window):
            if node.getRoleName() in ("list item", "panel"):
                continue
            state = node.getState()
            if state.contains(self.at.STATE_FOCUSED) and state.contains(self.at.STATE_SHOWING):
                found = node
        return found

    def matches(self, node, wanted):
        """The node is the wanted control or a part of it (a viewport, or the player's own controls)."""
        role, name = wanted
        while node is not None and node.getRoleName() not in ("frame", "dialog", "alert"):
            if node.getRoleName() == role and (name is None or node.name == name):
                return True
            node = node.parent
        return False

    def wait_focus(self, window, wanted, timeout=None):
        timeout = timeout or FOCUS_TIMEOUT
        return wait_for(lambda: (lambda n: n if n is not None and self.matches(n, wanted) else None)(
            self.focus(window)), timeout, lambda: f"the focus on {wanted} in \"{window.name}\" (it is on "
            f"{self.describe(self.focus(window))})")

    def describe(self, node):
        return "nothing" if node is None else f"{node.getRoleName()} \"{node.name}\""

    @staticmethod
    def identity(node):
        return None if node is None else node.path

    def tab_once(self, window, before):
        """Presses Tab and waits for the focus to leave the control it was on."""
        self.key(KEY_TAB)
        return wait_for(lambda: (lambda n: n if n is not None and self.identity(n) != self.identity(before)
                                 else None)(self.focus(window)),
                        FOCUS_TIMEOUT, f"Tab to move the focus on from {self.describe(before)}")

    def tab_walk(self, window, order):
        """Tab from the first control of order through the others, in that order."""
        current = self.wait_focus(window, order[0])
        for previous, wanted in zip(order, order[1:]):
            # The player takes several presses to cross: its own controls come one after another.
            for _ in range(10):
                current = self.tab_once(window, current)
                if self.matches(current, wanted):
                    break
                if previous != PLAYER or not self.matches(current, PLAYER):
                    raise Failure(f"Tab from {previous} went to {self.describe(current)}, not {wanted}, "
                                  f"in \"{window.name}\"")
            else:
                raise Failure(f"Tab from the player never reached {wanted}")

    def tab_to(self, window, wanted):
        current = wait_for(lambda: self.focus(window), FOCUS_TIMEOUT, f"a focus in \"{window.name}\"")
        for _ in range(40):
            if self.matches(current, wanted):
                return
            current = self.tab_once(window, current)
        raise Failure(f"Tab never reached {wanted} in \"{window.name}\"")


def check(condition, message):
    if not condition:
        raise Failure(message)


def check_main_window(program, main, folder):
    for role, name, description in DESCRIBED:
        node = program.control(main, role, name)
        check(node.description == description,
              f"{role} \"{node.name}\": description \"{node.description}\", expected \"{description}\"")
    for name in ("Copier", "Effacer", "Définir", "Explorer", "À propos", "Quitter"):
        program.control(main, "push button", name)
    program.control(main, "image", "Bannière Quivane")
    program.control(main, "label", "Afficher les fichiers suivants :")
    listed = program.listed(main)
    check(listed == SOUND_FILES, f"the file list shows {listed}, expected {SOUND_FILES}")
    # Started in the folder the lists open: no list handler ran, so the counter is untouched.
    program.control(main, "panel", "Fichier source")
    status = program.control(main, "label", "Ligne d'état")
    check(program.text(status) == folder, f"the status line reads \"{program.text(status)}\", expected \"{folder}\"")
    destination = program.control(main, "label", "Dossier de destination")
    check(program.text(destination) == NO_DESTINATION, f"the destination reads \"{program.text(destination)}\"")

    # Every control that takes the focus is named; the player's own controls at
    # least carry their tooltip. A combo box's name is its value on this platform.
    player = program.control(main, *PLAYER)
    for node in program.walk(main):
        state = node.getState()
        if (node.getRoleName() in ("list item", "combo box") or not state.contains(program.at.STATE_FOCUSABLE)
                or not state.contains(program.at.STATE_SHOWING)):
            continue
        if program.matches(node, PLAYER):
            check((node.name or node.description).strip() != "", f"a {node.getRoleName()} of the player says nothing")
        else:
            check(node.name.strip() != "", f"a {node.getRoleName()} without a name, described \"{node.description}\"")
    check(any(node.getState().contains(program.at.STATE_FOCUSABLE) for node in list(program.walk(player))[1:]),
          "the player has no control of its own that takes the focus")
    # Its position strip reads as a slider in seconds; nothing is loaded yet.
    strip = program.control(player, "slider", "Position")
    check(strip.getState().contains(program.at.STATE_FOCUSABLE), "the position strip does not take the focus")
    value = strip.queryValue()
    check((value.minimumValue, value.currentValue) == (0.0, 0.0),
          f"the position strip reads {value.currentValue} from {value.minimumValue}, expected 0 from 0")
    return status


def xprop(*args):
    result = subprocess.run([XPROP, *args], env=dict(os.environ, LC_ALL="C.UTF-8"), capture_output=True,
                            text=True, timeout=10)
    if result.returncode != 0:
        raise Failure(f"xprop {' '.join(args)} failed: {result.stderr.strip()}")
    return result.stdout


def client_windows():
    """The X windows that the window manager manages, by their titles."""
    windows = {}
    for window in re.findall(r"0x[0-9a-f]+", xprop("-root", "_NET_CLIENT_LIST")):
        title = re.search(r'= "(.*)"', xprop("-id", window, "_NET_WM_NAME"))
        if title:
            windows[title.group(1)] = int(window, 16)
    return windows


def check_owned_by_main_window(title):
    """The window is a window of the main window, as the X server sees it, and off the task bars."""
    windows = wait_for(lambda: (lambda found: found if title in found and MAIN_TITLE in found else None)(
        client_windows()), WINDOW_TIMEOUT, f"the X windows \"{MAIN_TITLE}\" and \"{title}\"")
    hints = xprop("-id", hex(windows[title]), "WM_TRANSIENT_FOR", "_NET_WM_STATE")
    owner = re.search(r"WM_TRANSIENT_FOR\(WINDOW\): window id # (0x[0-9a-f]+)", hints)
    check(owner is not None and int(owner.group(1), 16) == windows[MAIN_TITLE],
          f"\"{title}\" is not transient for the main window {hex(windows[MAIN_TITLE])}: {hints.strip()}")
    states = re.search(r"_NET_WM_STATE\(ATOM\) = (.*)", hints)
    check(states is not None and "_NET_WM_STATE_SKIP_TASKBAR" in states.group(1).split(", "),
          f"\"{title}\" is not kept off the task bars: {hints.strip()}")


def keyboard_session(program, main, folder):
    """Every window, opened and walked with the keyboard alone."""
    program.tab_walk(main, MAIN_TABS)

    program.key(KEY_SPACE)  # Définir
    form2 = program.window("Répertoire de destination")
    drive = program.control(form2, "combo box")
    check(drive.description == "Lecteur du dossier de destination", f"the destination drive list says \"{drive.description}\"")
    program.tab_walk(form2, FORM2_TABS)
    program.tab_to(form2, ("push button", "Nouveau dossier"))
    program.key(KEY_SPACE)
    new_folder = program.window("Nouveau dossier")
    program.tab_walk(new_folder, NEW_FOLDER_TABS)
    program.tab_to(new_folder, ("push button", "Valider"))
    program.key(KEY_SPACE)
    message = program.control(new_folder, "label", "Message")
    wait_for(lambda: program.text(message) == EMPTY_NAME, 5, f"the message \"{EMPTY_NAME}\"")
    program.wait_focus(new_folder, ("text", "Nom du nouveau dossier"))
    program.tab_to(new_folder, ("push button", "Annuler"))
    program.key(KEY_SPACE)
    program.gone("Nouveau dossier")
    program.tab_to(form2, ("push button", "Annuler"))
    program.key(KEY_SPACE)
    program.gone("Répertoire de destination")

    program.wait_focus(main, ("push button", "Définir"))
    program.tab_to(main, ("push button", "Autres formats"))
    program.key(KEY_SPACE)
    formats = program.window("Formats à afficher")
    program.tab_walk(formats, FORMATS_TABS)
    program.key(KEY_SPACE)  # VALIDER
    program.gone("Formats à afficher")
    # The filter leaves the focus on the first format box.
    program.wait_focus(main, ("check box", "WAV"))

    program.tab_to(main, ("push button", "À propos"))
    program.key(KEY_SPACE)
    about = program.window("À propos de quivane")
    program.control(about, "label", "Version 1.2.2")
    check_owned_by_main_window("À propos de quivane")
    program.tab_walk(about, ABOUT_TABS)
    program.key(KEY_ESCAPE)
    program.gone("À propos de quivane")

    # An arrow key in the file list previews the first file, with no sound server to play it on.
    program.tab_to(main, ("list", "Fichiers"))
    program.key(KEY_DOWN)
    first = os.path.join(folder, WAV_FILES[0])
    previewed = f"{first} ({os.path.getsize(first) // 1024} Ko)"
    status = program.control(main, "label", "Ligne d'état")
    wait_for(lambda: program.text(status) == previewed, FOCUS_TIMEOUT,
             lambda: f"the status line to read \"{previewed}\" (it reads \"{program.text(status)}\")")
    wait_for(lambda: program.control(main, "panel", f"Fichier source (1/{len(SOUND_FILES)})"), FOCUS_TIMEOUT,
             f"the file counter at 1/{len(SOUND_FILES)}")


def actions_session(program, main):
    """The format boxes and the dialogs' buttons worked by their actions alone, as a screen reader's activate
    works them: each does what a click does."""
    def wait_listed(expected):
        wait_for(lambda: program.listed(main) == expected, FOCUS_TIMEOUT,
                 lambda: f"the file list to show {expected} (it shows {program.listed(main)})")

    boxes = [("WAV", ".wav"), ("MP3", ".mp3"), ("WMA", ".wma")]
    shown = list(SOUND_FILES)
    for name, extension in boxes:
        box = program.control(main, "check box", name)
        program.toggle(box)
        wait_for(lambda: not program.checked(box), FOCUS_TIMEOUT, f"the box {name} to be unchecked")
        shown = [file for file in shown if not file.endswith(extension)]
        if shown:
            wait_listed(shown)
    # The last box off: the warning comes, and is answered by its button's action.
    warning = program.window("Information")
    program.control(warning, "label", NO_FORMAT)
    program.press(program.control(warning, "push button", "OK"))
    program.gone("Information")
    wait_listed([])
    for name, extension in boxes:
        box = program.control(main, "check box", name)
        program.toggle(box)
        wait_for(lambda: program.checked(box), FOCUS_TIMEOUT, f"the box {name} to be checked")
        shown = sorted(shown + [file for file in SOUND_FILES if file.endswith(extension)])
        wait_listed(shown)

    # The "+" button says how many extra formats are on.
    def plus():
        for node in program.walk(main):
            if node.getRoleName() == "push button" and node.name.startswith("Autres formats"):
                return node
        raise Failure("no \"+\" button")

    for toggled, none_first, name in [(("OGG", "AVI"), False, "Autres formats (2 choisis)"),
                                      (("OGG",), False, "Autres formats (1 choisi)"),
                                      ((), True, "Autres formats")]:
        program.press(plus())
        formats = program.window("Formats à afficher")
        if none_first:
            program.press(program.control(formats, "push button", "Aucun"))
            wait_for(lambda: not any(program.checked(program.control(formats, "check box", box))
                                     for box in FORMAT_BOXES), FOCUS_TIMEOUT, "every extra format off")
        for box_name in toggled:
            box = program.control(formats, "check box", box_name)
            was = program.checked(box)
            program.toggle(box)
            wait_for(lambda: program.checked(box) != was, FOCUS_TIMEOUT, f"the box {box_name} to change")
        program.press(program.control(formats, "push button", "VALIDER"))
        program.gone("Formats à afficher")
        wait_for(lambda: plus().name == name, FOCUS_TIMEOUT,
                 lambda: f"the \"+\" button to be named \"{name}\" (it is \"{plus().name}\")")


def run(program_path):
    ensure_pyatspi()
    xvfb = find_tool("Xvfb")
    window_manager = find_tool("openbox")
    dbus_daemon = find_tool("dbus-daemon")
    bus_launcher = find_tool("/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher",
                             "at-spi-bus-launcher")
    if not xvfb or not window_manager:
        skip("Xvfb or openbox is not installed (scripts/deps.sh installs them)")
    if not dbus_daemon or not bus_launcher or not find_tool("dbus-send"):
        skip("dbus-daemon or the AT-SPI bus launcher is not installed (scripts/deps.sh installs them)")
    global XPROP
    XPROP = find_tool("xprop")
    if not XPROP:
        skip("xprop is not installed (scripts/deps.sh installs it)")

    root = tempfile.mkdtemp(prefix="quivane-a11y.")
    session = Session(root)
    process = None
    try:
        folder = os.path.realpath(os.path.join(root, "samples"))
        os.makedirs(folder)
        for index, name in enumerate(WAV_FILES):
            write_wav(os.path.join(folder, name), 220 * (index + 1))
        for name in OTHER_FILES:
            with open(os.path.join(folder, name), "wb") as other:
                other.write(b"listed by its name, never played")
        with open(os.path.join(folder, "notes.txt"), "w") as notes:
            notes.write("not a sound\n")

        session.start(xvfb, window_manager, dbus_daemon, bus_launcher)
        import pyatspi
        global Atspi
        from gi.repository import Atspi

        env = dict(session.env)
        env.update(QT_QPA_PLATFORM="xcb", QT_ACCESSIBILITY="1", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   # No sound server: the program must run without sound, and stays off the tests' null sink.
                   PULSE_SERVER="unix:" + os.path.join(root, "no-sound-server"))
        session.env = env
        process = session.spawn("quivane", [program_path], cwd=folder, stdout=session.log("quivane"),
                                stderr=subprocess.STDOUT)
        program = Program(pyatspi, process)

        question = program.window(QUESTION_TITLE, timeout=60)
        check(question.getRoleName() in ("alert", "dialog"), f"the question box is a {question.getRoleName()}")
        program.control(question, "label", QUESTION)
        main = program.window(MAIN_TITLE)
        check(main.getRoleName() == "frame", f"the main window is a {main.getRoleName()}, not a frame")
        program.press(program.control(question, "push button", "Non"))
        program.gone(QUESTION_TITLE)

        status = check_main_window(program, main, folder)
        program.wait_focus(main, ("push button", "Définir"))

        program.press(program.control(main, "push button", "Copier"))
        wait_for(lambda: program.text(status) == NOTHING_TO_COPY, 10,
                 f"the status line to read \"{NOTHING_TO_COPY}\" (it reads \"{program.text(status)}\")")

        keyboard_session(program, main, folder)
        actions_session(program, main)
        program.press(program.control(main, "push button", "Quitter"))
        try:
            status_code = process.wait(15)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end after \"Quitter\"")
        check(status_code == 0, f"the program ended with status {status_code}")
        print("PASS: names, descriptions, actions, status line, keyboard walk of the five windows, "
              "and the About box's window manager hints")
        return 0
    except (Failure, Abort) as failure:
        print(f"FAIL: {failure}")
        session.stop()
        session.dump_logs()
        return 1
    finally:
        session.stop()
        shutil.rmtree(root, ignore_errors=True)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    program_path = os.path.abspath(sys.argv[1])
    if not os.access(program_path, os.X_OK):
        print(f"FAIL: no program at {program_path}")
        return 1
    # A hung session must still end, and end what it started.
    def hung(*_):
        raise Abort("the whole test took over 240 s")
    signal.signal(signal.SIGALRM, hung)
    signal.alarm(240)
    return run(program_path)


if __name__ == "__main__":
    sys.exit(main())
