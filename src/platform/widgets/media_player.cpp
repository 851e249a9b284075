#include "platform/widgets/media_player.h"

#include "platform/files/file_workers.h"
#include "platform/media/media_engine.h"
#include "platform/widgets/wave_strip.h"

#include <QAction>
#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <utility>

namespace {

// The transport bar is as tall as the audio layout (680 twips), which it fills.
constexpr int barHeight = 45;
// Ten updates of the position a second, while playing.
constexpr int positionIntervalMs = 100;

// Shows the latest video frame on black, keeping its proportions. Inside the
// player a picture is only ever shrunk to fit; full screen it is also enlarged.
class PictureView : public QWidget
{
public:
    PictureView(QWidget *parent, bool enlarge, Qt::WindowFlags flags = {})
        : QWidget(parent, flags)
        , m_enlarge(enlarge)
    {
        // Qt then does not clear the background before a paint, so paintEvent() has to cover the
        // whole widget each time; the black fill does that.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setMinimumSize(0, 0);
    }

    void setFrame(const QImage &frame)
    {
        m_frame = frame;
        update();
    }

    // Both callbacks are optional. The view inside the player has no escapePressed, so there
    // Escape goes on to QWidget like other keys.
    std::function<void()> doubleClicked;
    std::function<void()> escapePressed;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        if (m_frame.isNull()) {
            return;
        }
        QSize size = m_frame.size();
        // A 640x360 frame in a 320x240 view is scaled to 320x180 and centred, with 30 black pixels
        // above and below. A 160x120 frame keeps its size there, unless m_enlarge is set, which
        // makes it 320x240.
        if (m_enlarge || size.width() > width() || size.height() > height()) {
            size.scale(this->size(), Qt::KeepAspectRatio);
        }
        QRect target(QPoint(0, 0), size);
        target.moveCenter(rect().center());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, m_frame);
    }

    void mouseDoubleClickEvent(QMouseEvent *) override
    {
        if (doubleClicked) {
            doubleClicked();
        }
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Escape && escapePressed) {
            escapePressed();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    QImage m_frame;
    bool m_enlarge;
};

// Runs an action once, just after the watched widget's first paint.
class FirstPaintHook : public QObject
{
public:
    // The watched widget is the parent and so owns the hook; the hook stays, without effect, after
    // it has run.
    FirstPaintHook(QWidget *watched, std::function<void()> action)
        : QObject(watched)
        , m_action(std::move(action))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The filter sees the paint event before the widget does, so the action is put off with a
        // zero timer until control is back in the event loop. The exchange empties m_action, so it
        // cannot run twice, and parent() as context drops the call if the widget is gone by then.
        if (event->type() == QEvent::Paint && m_action) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, parent(), std::exchange(m_action, {}));
        }
        // The event is only observed; returning true would keep the widget from painting.
        return false;
    }

private:
    std::function<void()> m_action;
};

QToolButton *makeToolButton(QWidget *parent, QStyle::StandardPixmap icon, const QString &toolTip)
{
    auto *button = new QToolButton(parent);
    button->setIcon(parent->style()->standardIcon(icon));
    button->setIconSize(QSize(14, 14));
    button->setFixedSize(22, 21);
    button->setAutoRaise(true);
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    // Reached with Tab, as one control of the window; a click leaves the focus where it was.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

QSlider *makeSlider(QWidget *parent, const QString &toolTip)
{
    auto *slider = new QSlider(Qt::Horizontal, parent);
    slider->setFixedHeight(18);
    slider->setToolTip(toolTip);
    slider->setAccessibleName(toolTip);
    slider->setFocusPolicy(Qt::TabFocus);
    return slider;
}

} // namespace

struct MediaPlayer::Private
{
    Private(MediaPlayer *owner, std::unique_ptr<MediaEngine> madeEngine);

    void buildMenu();
    void connectEngine();
    void showFrame(const QImage &frame);
    void setFullScreen(bool on);
    bool isFullScreen() const;
    void togglePlay();
    void open(std::shared_ptr<OpenedMedia> file, bool autoStart);
    void updateTransport();
    void updatePosition();

    MediaPlayer *q;
    std::unique_ptr<MediaEngine> engine;
    QString url;
    int volume = 50;
    bool muted = false;
    QImage frame;
    QTimer positionTimer;
    // Inside setUrl(), and whether the bar's update waits in the event queue.
    bool opening = false;
    bool transportPosted = false;
    // The file asked for while its share has not answered, and whether it
    // plays once opened.
    FileWorkers::Call<std::shared_ptr<OpenedMedia>> waiting;
    bool startWhenOpened = true;

    // Children, owned by the widget.
    PictureView *picture = nullptr;
    PictureView *fullScreen = nullptr;
    QWidget *bar = nullptr;
    QToolButton *playButton = nullptr;
    QToolButton *stopButton = nullptr;
    QToolButton *muteButton = nullptr;
    WaveStrip *strip = nullptr;
    QSlider *volumeSlider = nullptr;
    QLabel *elapsed = nullptr;
    QMenu *menu = nullptr;
    // Made once: the style builds an icon anew at each call, a quarter of a
    // millisecond that each selection would spend inside its key event.
    QIcon playIcon;
    QIcon pauseIcon;
    QAction *playAction = nullptr;
    QAction *stopAction = nullptr;
    QAction *muteAction = nullptr;
    QAction *loopAction = nullptr;
    QAction *equalizeAction = nullptr;
    QAction *fullScreenAction = nullptr;
};

MediaPlayer::Private::Private(MediaPlayer *owner, std::unique_ptr<MediaEngine> madeEngine)
    : q(owner)
    , engine(std::move(madeEngine))
{
    picture = new PictureView(q, false);
    picture->doubleClicked = [this] { setFullScreen(!isFullScreen()); };

    bar = new QWidget(q);
    bar->setFixedHeight(barHeight);
    strip = new WaveStrip(bar);
    strip->setFixedHeight(18);
    strip->setToolTip(QStringLiteral("Position ; Clic droit glissé ou Maj+glisser pour marquer une boucle"));
    strip->setAccessibleName(QStringLiteral("Position"));
    playIcon = q->style()->standardIcon(QStyle::SP_MediaPlay);
    pauseIcon = q->style()->standardIcon(QStyle::SP_MediaPause);
    playButton = makeToolButton(bar, QStyle::SP_MediaPlay, QStringLiteral("Lecture"));
    stopButton = makeToolButton(bar, QStyle::SP_MediaStop, QStringLiteral("Arrêt"));
    muteButton = makeToolButton(bar, QStyle::SP_MediaVolume, QStringLiteral("Muet"));
    muteButton->setCheckable(true);
    elapsed = new QLabel(WaveStrip::timeText(0), bar);
    elapsed->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    volumeSlider = makeSlider(bar, QStringLiteral("Volume"));
    volumeSlider->setRange(0, 100);
    volumeSlider->setValue(volume);
    volumeSlider->setFixedWidth(64);

    QWidget::setTabOrder(playButton, stopButton);
    QWidget::setTabOrder(stopButton, strip);
    QWidget::setTabOrder(strip, muteButton);
    QWidget::setTabOrder(muteButton, volumeSlider);

    auto *grid = new QGridLayout(bar);
    grid->setContentsMargins(2, 2, 2, 2);
    grid->setSpacing(2);
    grid->addWidget(strip, 0, 0, 1, 6);
    grid->addWidget(playButton, 1, 0);
    grid->addWidget(stopButton, 1, 1);
    grid->addWidget(elapsed, 1, 2);
    grid->setColumnStretch(3, 1);
    grid->addWidget(muteButton, 1, 4);
    grid->addWidget(volumeSlider, 1, 5);

    // Below the bar's height the picture shrinks to nothing and the bar fills the player.
    auto *column = new QVBoxLayout(q);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(picture, 1);
    column->addWidget(bar);

    positionTimer.setInterval(positionIntervalMs);
    QObject::connect(&positionTimer, &QTimer::timeout, q, [this] { updatePosition(); });

    QObject::connect(playButton, &QToolButton::clicked, q, [this] { togglePlay(); });
    QObject::connect(stopButton, &QToolButton::clicked, q, [this] { q->stop(); });
    QObject::connect(muteButton, &QToolButton::toggled, q, [this](bool on) { q->setMute(on); });
    QObject::connect(volumeSlider, &QSlider::valueChanged, q, [this](int value) { q->setVolume(value); });
    QObject::connect(strip, &WaveStrip::scrubbed, q,
        [this](qint64 positionMs) { elapsed->setText(WaveStrip::timeText(positionMs)); });
    QObject::connect(strip, &WaveStrip::seekRequested, q, [this](qint64 positionMs) { engine->seek(positionMs); });
    QObject::connect(strip, &WaveStrip::regionRequested, q,
        [this](qint64 fromMs, qint64 toMs) { engine->setLoopRegion(fromMs, toMs); });

    buildMenu();
    connectEngine();
    updateTransport();
}

void MediaPlayer::Private::buildMenu()
{
    menu = new QMenu(q);
    playAction = menu->addAction(QStringLiteral("Lecture"));
    stopAction = menu->addAction(QStringLiteral("Arrêt"));
    muteAction = menu->addAction(QStringLiteral("Muet"));
    muteAction->setCheckable(true);
    loopAction = menu->addAction(QStringLiteral("Répéter"));
    loopAction->setCheckable(true);
    equalizeAction = menu->addAction(QStringLiteral("Volume égalisé"));
    equalizeAction->setCheckable(true);
    menu->addSeparator();
    fullScreenAction = menu->addAction(QStringLiteral("Plein écran"));
    fullScreenAction->setCheckable(true);

    QObject::connect(playAction, &QAction::triggered, q, [this] { togglePlay(); });
    QObject::connect(stopAction, &QAction::triggered, q, [this] { q->stop(); });
    QObject::connect(muteAction, &QAction::triggered, q, [this](bool on) { q->setMute(on); });
    QObject::connect(loopAction, &QAction::triggered, engine.get(), &MediaEngine::setLooping);
    QObject::connect(equalizeAction, &QAction::triggered, q, [this](bool on) {
        q->setEqualized(on);
        emit q->equalizedToggled(on);
    });
    QObject::connect(fullScreenAction, &QAction::triggered, q, [this](bool on) { setFullScreen(on); });
    QObject::connect(menu, &QMenu::aboutToShow, q, [this] {
        const bool playing = engine->state() == MediaEngine::State::Playing;
        playAction->setText(playing ? QStringLiteral("Pause") : QStringLiteral("Lecture"));
        playAction->setEnabled(engine->state() != MediaEngine::State::Closed);
        stopAction->setEnabled(engine->state() != MediaEngine::State::Closed);
        muteAction->setChecked(muted);
        loopAction->setChecked(engine->looping());
        equalizeAction->setChecked(engine->equalized());
        fullScreenAction->setEnabled(!frame.isNull());
        fullScreenAction->setChecked(isFullScreen());
    });

    q->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(q, &QWidget::customContextMenuRequested, q,
        [this](const QPoint &pos) { menu->popup(q->mapToGlobal(pos)); });
}

void MediaPlayer::Private::connectEngine()
{
    // While setUrl() is inside open(), state changes only post an update, and transportPosted
    // limits that to one in the queue. If open() signals twice, the second finds the flag set and
    // posts nothing; the queued call reads the state as it is when it runs. At other times the bar
    // is updated at once.
    QObject::connect(engine.get(), &MediaEngine::stateChanged, q, [this] {
        if (!opening) {
            updateTransport();
        } else if (!std::exchange(transportPosted, true)) {
            // A new file: the bar follows once the selection's event is over.
            QMetaObject::invokeMethod(q, [this] {
                transportPosted = false;
                updateTransport();
            }, Qt::QueuedConnection);
        }
    });
    QObject::connect(engine.get(), &MediaEngine::durationChanged, strip, &WaveStrip::setDuration);
    QObject::connect(engine.get(), &MediaEngine::overviewChanged, q, [this] { strip->setOverview(engine->overview()); });
    QObject::connect(engine.get(), &MediaEngine::loopRegionChanged, strip, &WaveStrip::setRegion);
    QObject::connect(engine.get(), &MediaEngine::videoFrame, q, [this](const QImage &image) { showFrame(image); });
}

void MediaPlayer::Private::showFrame(const QImage &image)
{
    frame = image;
    picture->setFrame(image);
    if (fullScreen) {
        fullScreen->setFrame(image);
    }
    // A null image means there is no picture any more, so full screen would show only black.
    if (image.isNull()) {
        setFullScreen(false);
    }
}

bool MediaPlayer::Private::isFullScreen() const
{
    // Read from the window itself rather than from a flag, so it stays right however the window
    // was hidden.
    return fullScreen && fullScreen->isVisible();
}

void MediaPlayer::Private::setFullScreen(bool on)
{
    // Nothing to do when already in the wanted state; this also ensures that fullScreen exists
    // when the branch below hides it.
    if (on == isFullScreen() || (on && frame.isNull())) {
        return;
    }
    if (!on) {
        // Hidden rather than deleted, since this call can come from the view's own double click or
        // key handler, which is still running.
        fullScreen->hide();
        return;
    }
    if (!fullScreen) {
        // With Qt::Window it is a window of its own even though q is its parent, and q still
        // deletes it.
        fullScreen = new PictureView(q, true, Qt::Window | Qt::FramelessWindowHint);
        fullScreen->setFocusPolicy(Qt::StrongFocus);
        fullScreen->doubleClicked = [this] { setFullScreen(false); };
        fullScreen->escapePressed = [this] { setFullScreen(false); };
    }
    // A view just made has received no frame yet, and with playback paused the next one might not
    // come soon.
    fullScreen->setFrame(frame);
    fullScreen->showFullScreen();
    fullScreen->activateWindow();
    fullScreen->setFocus();
}

void MediaPlayer::Private::togglePlay()
{
    if (waiting.isValid()) {
        startWhenOpened = true;
        return;
    }
    if (engine->state() == MediaEngine::State::Playing) {
        engine->pause();
    } else {
        engine->play();
    }
}

void MediaPlayer::Private::open(std::shared_ptr<OpenedMedia> file, bool autoStart)
{
    opening = true;
    engine->load(std::move(file), autoStart);
    opening = false;
}

void MediaPlayer::Private::updateTransport()
{
    const MediaEngine::State state = engine->state();
    const bool playing = state == MediaEngine::State::Playing;
    // The property is unset at first and reads as false, which matches the play icon the button
    // was made with. Icon and texts are then touched only when playing starts or ends, not at each
    // state change.
    if (playButton->property("showsPause").toBool() != playing) {
        playButton->setProperty("showsPause", playing);
        playButton->setIcon(playing ? pauseIcon : playIcon);
        const QString word = playing ? QStringLiteral("Pause") : QStringLiteral("Lecture");
        playButton->setToolTip(word);
        playButton->setAccessibleName(word);
    }
    playButton->setEnabled(state != MediaEngine::State::Closed);
    stopButton->setEnabled(state != MediaEngine::State::Closed);
    strip->setEnabled(state != MediaEngine::State::Closed);
    // The position is polled only while playing; the call below shows it once more after a pause
    // or stop, when the timer no longer would.
    if (playing) {
        positionTimer.start();
    } else {
        positionTimer.stop();
    }
    updatePosition();
}

void MediaPlayer::Private::updatePosition()
{
    // Otherwise the timer would pull the marker back to the playing position under the user's
    // hand.
    if (strip->isDragging()) {
        return;
    }
    // A negative position from the engine is shown as 0.
    const qint64 position = std::max<qint64>(0, engine->position());
    strip->setPosition(position);
    elapsed->setText(WaveStrip::timeText(position));
}

MediaPlayer::MediaPlayer(const MediaEngineFactory &engines, QWidget *parent)
    : QWidget(parent)
    , d(std::make_unique<Private>(this, engines()))
{
    // GStreamer starts once the window is on screen, not before its first paint.
    new FirstPaintHook(this, [this] { d->engine->prepare(); });
}

// Defaulted here and not in the header, because unique_ptr needs the complete Private to delete
// it.
MediaPlayer::~MediaPlayer() = default;

QString MediaPlayer::url() const
{
    return d->url;
}

void MediaPlayer::setUrl(const QString &path)
{
    if (path.isEmpty()) {
        close();
        return;
    }
    d->url = path;
    // The newest file wins: one still waited for is given up.
    d->waiting.drop();
    // Opened on a worker of its volume (FileWorkers): a share that answers
    // late holds up no one.
    FileWorkers::Call<std::shared_ptr<OpenedMedia>> probe = FileWorkers::ask(path, [path] { return openMedia(path); });
    if (probe.wait()) {
        d->open(probe.take(), true);
        return;
    }
    // The file before stops now, and shows no more (let go of when this one
    // comes: closing it may wait on its share); this one sounds when its
    // share answers.
    d->engine->stop();
    d->strip->setOverview({});
    d->strip->setDuration(-1);
    d->startWhenOpened = true;
    d->waiting = std::move(probe);
    d->waiting.whenAnswered(this, [this] {
        d->open(FileWorkers::Call<std::shared_ptr<OpenedMedia>>(std::move(d->waiting)).take(), d->startWhenOpened);
        emit fileOpened();
    });
    d->waiting.whenSilent(this, [this] { emit fileSilent(); });
}

bool MediaPlayer::isWaitingForFile() const
{
    return d->waiting.isValid();
}

qint64 MediaPlayer::fileLength() const
{
    return d->waiting.isValid() ? -1 : d->engine->fileLength();
}

void MediaPlayer::stop()
{
    d->startWhenOpened = false;
    d->engine->stop();
}

void MediaPlayer::close()
{
    d->waiting.drop();
    d->url.clear();
    d->engine->close();
}

int MediaPlayer::volume() const
{
    return d->volume;
}

void MediaPlayer::setVolume(int volume)
{
    // Values out of range are brought to the nearest limit, so 130 is stored, sent and shown as
    // 100.
    volume = std::clamp(volume, 0, 100);
    d->volume = volume;
    d->engine->setVolume(volume);
    // The slider's valueChanged leads back to this method, so its signals are blocked while it
    // follows a value set from code.
    const QSignalBlocker blocker(d->volumeSlider);
    d->volumeSlider->setValue(volume);
}

bool MediaPlayer::mute() const
{
    return d->muted;
}

void MediaPlayer::setMute(bool mute)
{
    d->muted = mute;
    d->engine->setMute(mute);
    d->muteButton->setIcon(style()->standardIcon(mute ? QStyle::SP_MediaVolumeMuted : QStyle::SP_MediaVolume));
    // The button's toggled signal calls this method; blocked, it only follows. The menu entry
    // needs no update here, as it reads muted when the menu opens.
    const QSignalBlocker blocker(d->muteButton);
    d->muteButton->setChecked(mute);
}

bool MediaPlayer::equalized() const
{
    return d->engine->equalized();
}

void MediaPlayer::setEqualized(bool on)
{
    d->engine->setEqualized(on);
}

MediaEngine &MediaPlayer::engine()
{
    // The player keeps ownership; the reference is valid only as long as the player exists.
    return *d->engine;
}
