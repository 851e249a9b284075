/*
 * Opens the About box as a user would and compares its layout, texts, focus and modality with
 * values written in the tests. A modal call holds the test function until the box closes, so
 * whatever is read from an open box is read in a ModalAnswer callback set up before showModal().
 * openAndAnswer() copies those readings into a Seen and then answers the box, which leaves the
 * comparisons for after it has gone. The layout test inspects a box that is never shown.
 */
#include <QApplication>
#include <QFrame>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QWindow>

#include "about/frmabout.h"
#include "platform/widgets/controls.h"
#include "platform/widgets/twips.h"
#include "support/modal.h"

namespace {
// The pieces join into one string with no line break, which is why layout() also expects the text
// box to hold exactly one block.
const QString Description = QStringLiteral(
    "Ce petit utilitaire n'a d'autre vocation que de permettre une écoute rapide de sons (wav, mp3, wma...) "
    "d'un dossier. Pour les musiciens à la recherche de tel ou tel sample sur un CD, il permet surtout de "
    "copier les samples voulus, d'une simple touche, vers le répertoire désiré : adieu, les manipulations "
    "fastidieuses via l'Explorateur Windows ;-) UTILISATION : Naviguez pour écouter les fichiers. Un clic "
    "permet l'écoute du fichier, un double-clic le copie dans le répertoire de destination spécifié. Au "
    "clavier, utilisez les flèches pour naviguer, touche Entrée pour copier, Backspace pour effacer.");

const QString Notice = QStringLiteral(
    "Logiciel gratuit, à utiliser et à partager librement ; fourni tel quel, sans aucune garantie.\n"
    "Réalisé par l'équipe Quivane.");

// What the box showed while it was open.
struct Seen
{
    QString caption;
    QString title;
    QString version;
    QString description;
    QString notice;
    QString focus;
    // From here on the defaults are failing values, so a box that never appeared cannot pass as
    // modal or closed.
    bool modal = false;
    Qt::WindowModality modality = Qt::NonModal;
    bool closed = false;
};

// Opens a new box as the About button does and answers it with one key, or a click on OK.
Seen openAndAnswer(const std::function<void(QWidget *)> &answerWith)
{
    Seen seen;
    frmAbout about;
    // Must exist before showModal() below, which holds this function while the box is open. It
    // captures by reference, so seen and answerWith have to live until that call returns.
    ModalAnswer answer([&](QWidget *modal) {
        auto &box = static_cast<frmAbout &>(*modal);
        seen.caption = box.windowTitle();
        seen.title = box.lblTitle->caption();
        seen.version = box.lblVersion->caption();
        seen.description = box.RichTextBox1->toPlainText();
        seen.notice = box.lblDisclaimer->caption();
        seen.focus = QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
        seen.modal = box.isModal();
        seen.modality = box.windowModality();
        answerWith(modal);
        QCoreApplication::processEvents();
        seen.closed = !modal->isVisible();
        // A box that ignored its answer is hidden so that showModal() can return; closed is
        // already false by then, so the caller still sees the failure.
        if (!seen.closed) {
            modal->hide();
        }
    });
    about.showModal();
    // Only a warning: seen then keeps its defaults, and the callers fail on closed being false.
    if (!answer.answered()) {
        qWarning("the About box was not seen");
    }
    return seen;
}

void key(Qt::Key k)
{
    // Sent to the focused widget rather than to the box, so a key pressed in the description
    // reaches the text browser first.
    QTest::keyClick(QApplication::focusWidget(), k);
}
}

class TestFrmAbout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void layout();
    void closesAndShowsItsTexts_data();
    void closesAndShowsItsTexts();
    void sameTextsAtEachOpening();
    void windowOfItsOpener();
};

void TestFrmAbout::initTestCase()
{
    // Substitution changes the font that is drawn and measured, while family() still returns the
    // requested name. layout() relies on both, for the names and for the height of the notice.
    QFont::insertSubstitution(QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans"));
    QFont::insertSubstitution(QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Liberation Sans"));
}

void TestFrmAbout::layout()
{
    frmAbout about;
    QVERIFY(!about.isVisible());
    QCOMPARE(about.size(), QSize(twips(5730), twips(3210)));
    QCOMPARE(about.minimumSize(), about.maximumSize());
    QVERIFY(about.parentWidget() == nullptr);
    QVERIFY(!about.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!about.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));

    QCOMPARE(about.RichTextBox1->geometry(), twipsRect(1080, 1080, 4455, 1215));
    QCOMPARE(about.cmdOK->geometry(), twipsRect(4440, 2640, 1140, 465));
    QCOMPARE(about.lblTitle->geometry(), twipsRect(1050, 240, 4485, 465));
    QCOMPARE(about.lblVersion->geometry(), twipsRect(1080, 720, 4485, 225));
    QCOMPARE(about.lblDisclaimer->geometry(), twipsRect(120, 2520, 4140, 825));
    QCOMPARE(about.picIcon->pos(), QPoint(twips(240), twips(240)));

    // The etched rule: grey over white, the white one lower and to the right.
    QCOMPARE(about.Line1_1->geometry(), QRect(twips(90), twips(2445), twips(5654) - twips(90) + 1, 1));
    // Both rules end at 5654 twips, and the + 1 counts the last pixel as well as the first. This
    // one starts 15 twips further right (105 against 90) and 15 lower (2460 against 2445).
    QCOMPARE(about.Line1_0->geometry(), QRect(twips(105), twips(2460), twips(5654) - twips(105) + 1, 2));
    QCOMPARE(about.Line1_1->palette().color(about.Line1_1->backgroundRole()), QColor(0x80, 0x80, 0x80));
    QCOMPARE(about.Line1_0->palette().color(about.Line1_0->backgroundRole()), QColor(0xFF, 0xFF, 0xFF));

    QCOMPARE(about.lblTitle->font().family(), QStringLiteral("Verdana"));
    QCOMPARE(about.lblTitle->font().pointSizeF(), 14.25);
    QVERIFY(about.lblTitle->font().bold());
    QCOMPARE(about.lblTitle->foreColor(), 0x00000000u);
    QCOMPARE(about.lblVersion->font().pointSizeF(), 8.25);
    QCOMPARE(about.cmdOK->font().family(), QStringLiteral("Verdana"));
    QCOMPARE(about.lblDisclaimer->font().family(), QStringLiteral("Microsoft Sans Serif"));
    QCOMPARE(about.lblDisclaimer->foreColor(), 0x00000000u);
    // The notice and its credit line fit in the label, nothing cut off.
    QVERIFY(about.lblDisclaimer->wordWrap());
    QVERIFY(about.lblDisclaimer->heightForWidth(about.lblDisclaimer->width()) <= about.lblDisclaimer->height());
    QCOMPARE(about.RichTextBox1->font().family(), QStringLiteral("Microsoft Sans Serif"));
    QCOMPARE(about.RichTextBox1->font().pointSizeF(), 8.5);
    QVERIFY(about.RichTextBox1->isReadOnly());
    QCOMPARE(about.RichTextBox1->document()->blockCount(), 1);
    // A scroll area paints its background on the viewport, so the colour is read there; comparing
    // it with the palette's own Button colour keeps the check independent of the desktop theme.
    const QPalette &palette = about.RichTextBox1->viewport()->palette();
    QCOMPARE(palette.color(about.RichTextBox1->viewport()->backgroundRole()), palette.color(QPalette::Button));

    QVERIFY(about.cmdOK->isDefault());
    QCOMPARE(about.cmdOK->text(), QStringLiteral("OK"));
}

void TestFrmAbout::closesAndShowsItsTexts_data()
{
    // The string is also the instruction: the test matches it exactly, and whatever matches no
    // branch closes the window directly, as "close box" does. A new key therefore needs its own
    // branch.
    QTest::addColumn<QString>("answer");

    QTest::newRow("OK") << "OK";
    QTest::newRow("Enter") << "Enter";
    QTest::newRow("Return") << "Return";
    QTest::newRow("Escape") << "Escape";
    QTest::newRow("Enter in the description") << "Enter in the description";
    QTest::newRow("Escape in the description") << "Escape in the description";
    QTest::newRow("close box") << "close box";
}

void TestFrmAbout::closesAndShowsItsTexts()
{
    QFETCH(QString, answer);

    const Seen seen = openAndAnswer([&](QWidget *modal) {
        // In "Enter in the description" the ending takes 19 of the 24 characters, so chop() leaves
        // "Enter" for the branches below.
        if (answer.endsWith(QLatin1String(" in the description"))) {
            // The focus was noted before this callback ran, so these rows expect cmdOK in
            // seen.focus like the others.
            static_cast<frmAbout *>(modal)->RichTextBox1->setFocus();
            answer.chop(int(qstrlen(" in the description")));
        }
        if (answer == QLatin1String("OK")) {
            pressButton(modal, QStringLiteral("OK"));
        } else if (answer == QLatin1String("Enter")) {
            key(Qt::Key_Enter);
        } else if (answer == QLatin1String("Return")) {
            key(Qt::Key_Return);
        } else if (answer == QLatin1String("Escape")) {
            key(Qt::Key_Escape);
        } else {
            modal->close();
        }
    });
    QVERIFY(seen.closed);
    QCOMPARE(seen.caption, QStringLiteral("À propos de quivane"));
    QCOMPARE(seen.title, QStringLiteral("quivane"));
    QCOMPARE(seen.version, QStringLiteral("Version 1.2.2"));
    QCOMPARE(seen.description, Description);
    QCOMPARE(seen.notice, Notice);
    QCOMPARE(seen.focus, QStringLiteral("cmdOK"));
    QVERIFY(seen.modal);
    QCOMPARE(seen.modality, Qt::ApplicationModal);
}

void TestFrmAbout::sameTextsAtEachOpening()
{
    const auto pressOk = [](QWidget *modal) { pressButton(modal, QStringLiteral("OK")); };
    const Seen first = openAndAnswer(pressOk);
    const Seen second = openAndAnswer(pressOk);
    // Checked first, because two boxes that were never seen would have equal, empty texts.
    QVERIFY(first.closed && second.closed);
    QCOMPARE(second.caption, first.caption);
    QCOMPARE(second.title, first.title);
    QCOMPARE(second.version, first.version);
    QCOMPARE(second.description, first.description);
    QCOMPARE(second.notice, first.notice);
    QCOMPARE(second.focus, QStringLiteral("cmdOK"));
}

void TestFrmAbout::windowOfItsOpener()
{
    // Opened from a window, it is a window of that one, as it was drawn.
    QWidget opener;
    opener.resize(400, 300);
    opener.show();
    // The box is built without a parent and told nothing of the opener, so the opener is made the
    // active window before showModal() runs.
    QApplication::setActiveWindow(&opener);
    QVERIFY(QTest::qWaitForWindowActive(&opener));
    frmAbout about;
    const QSize size = about.size();
    QWindow *owner = nullptr;
    QSize shownSize;
    ModalAnswer answer([&](QWidget *modal) {
        // A widget normally has no native window until it is shown, so this link is read while the
        // box is up.
        owner = modal->windowHandle()->transientParent();
        shownSize = modal->size();
        pressButton(modal, QStringLiteral("OK"));
    });
    about.showModal();
    QVERIFY(answer.answered());
    QCOMPARE(owner, opener.windowHandle());
    QCOMPARE(shownSize, size);
    // The tie is between native windows only: the widget stays parentless, so opener does not own
    // about, which lives on the stack.
    QVERIFY(about.parentWidget() == nullptr);
}

QTEST_MAIN(TestFrmAbout)
#include "test_frmabout.moc"
