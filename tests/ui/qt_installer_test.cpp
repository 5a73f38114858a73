// The installer's own pages in the Qt window under Xvfb, in Japanese and in
// Chinese: a whole install on a simulated drive walked page by page with the
// mouse, the widgets showing the model's texts, which are the language's
// own, a screenshot of the X screen per page, and the CJK texts drawn with
// the glyphs of a CJK font.
#include <QAbstractButton>
#include <QGlyphRun>
#include <QLabel>
#include <QRawFont>
#include <QTest>
#include <QTextLayout>

#include <fstream>
#include <iterator>
#include <memory>

#include "QtProbe.h"
#include "WizardFixture.h"
#include "platform/Utf.h"
#include "ui/QtFrontEnd.h"

namespace {

using namespace apptest;
using uitest::control;
using uitest::onPage;

// The Debian package's face (fonts-wqy-microhei), the only one here with
// CJK glyphs.
const QString kCjkFamily = QStringLiteral("WenQuanYi Micro Hei");

struct LanguageCase {
  const char* name;
  LANGID language;
};
void PrintTo(const LanguageCase& c, std::ostream* out) { *out << c.language; }

bool isCjk(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 0x3040 && u <= 0x30FF) || (u >= 0x3400 && u <= 0x9FFF) || (u >= 0xFF00 && u <= 0xFFEF);
}

std::string readHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class QtInstaller : public WizardTest, public testing::WithParamInterface<LanguageCase> {
 protected:
  static void SetUpTestSuite() { s_session = std::make_unique<uitest::QtSession>(); }
  static void TearDownTestSuite() { s_session.reset(); }
  void SetUp() override {
    ASSERT_TRUE(s_session->running()) << "Xvfb did not start";
    WizardTest::SetUp();
    m_image = readHostFile(QB_LAUNCHER_IMAGE);
    ASSERT_FALSE(m_image.empty());
    // The language's licence beside the program, under the name its table gives.
    const std::string licence = platform::toUtf8(own(IDS_LICENSE_FILE));
    writeMachineFile(std::wstring(kProgramFolder) + own(IDS_LICENSE_FILE),
                     readHostFile(QB_LICENSE_DIR "/" + licence));
  }

  LANGID language() const { return GetParam().language; }

  // The string of the case's language, as its table has it.
  std::wstring own(UINT id) const {
    const LCID before = GetThreadLocale();
    SetThreadLocale(language());
    std::wstring value = loadString(id);
    SetThreadLocale(before);
    return value;
  }

  // The sheet's texts that the wizard takes from the language's table.
  void expectTheLanguagesTexts(const DesktopWindow& sheet, UINT headerTitle, UINT headerSubtitle) const {
    EXPECT_EQ(sheet.caption, own(IDS_TITLE));
    if (headerTitle) {
      EXPECT_EQ(sheet.headerTitle, own(headerTitle));
      EXPECT_EQ(sheet.headerSubtitle, own(headerSubtitle));
    }
    for (const auto& [button, id] : {std::pair{ID_WIZBACK, IDS_BACK}, {ID_WIZNEXT, IDS_NEXT}, {IDCANCEL, IDS_CANCEL}})
      EXPECT_EQ(sheet.control(button)->text, own(id)) << button;
  }

  // Each CJK character of the widget's text comes from the CJK face, which
  // has its glyph, in the widget's own font; and the widget's place on the
  // X screen has ink on it.
  static void expectDrawnWithCjkGlyphs(QWidget* widget, const QString& text, const QImage& screen) {
    ASSERT_TRUE(widget);
    int characters = 0;
    for (const QChar c : text) {
      if (!isCjk(c)) continue;
      ++characters;
      QTextLayout layout(QString(c), widget->font());
      layout.beginLayout();
      layout.createLine();
      layout.endLayout();
      const QList<QGlyphRun> runs = layout.glyphRuns();
      ASSERT_EQ(runs.size(), 1) << int(c.unicode());
      EXPECT_EQ(runs.front().rawFont().familyName(), kCjkFamily) << int(c.unicode());
      EXPECT_TRUE(runs.front().rawFont().supportsCharacter(c)) << int(c.unicode());
      EXPECT_NE(runs.front().glyphIndexes().value(0), 0u) << int(c.unicode());  // not the missing glyph
    }
    EXPECT_GT(characters, 0) << widget->objectName().toStdString() << ": " << text.toStdString();
    const QRect place(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    EXPECT_GT(uitest::colours(screen.copy(place)), 4) << "blank text at " << place.x() << "," << place.y();
  }

  static QString shown(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
    return {};
  }

  uitest::Screenshots m_shots{QStringLiteral("qt-installer-%1").arg(GetParam().name)};
  std::string m_image;

  static inline std::unique_ptr<uitest::QtSession> s_session;
};

TEST_P(QtInstaller, AWholeInstallShowsTheLanguagesPagesDrawnInACjkFont) {
  plugFormattedDrive("QTLANG" + std::to_string(language()));
  // Held after half the image, so that the progress page stays until the shot.
  sim::http::Response image;
  image.body = m_image;
  image.parts = {m_image.size() / 2};
  m_server->route(kImagePath, image);
  run([this](TestWizard& w) { w.m_uiLanguage = language(); });
  ui::QtFrontEnd frontEnd(*m_program);

  const std::wstring ready = own(IDS_READY);
  ASSERT_TRUE(onPage(kWelcome, [&](const DesktopWindow& s) {
    return s.enabled && nextEnabled(s) && text(s, IDC_MACHINE_MESSAGE) == ready;
  }));
  expectTheLanguagesTexts(*Desktop::instance().front(DesktopWindow::Kind::Sheet), 0, 0);
  QWidget* sheet = uitest::view("sheet");
  QImage screen = m_shots.take("1-welcome");
  for (const int id : {IDC_TITLE, IDC_DESCRIPTION, IDC_MACHINE_MESSAGE})
    expectDrawnWithCjkGlyphs(control(sheet, id), shown(control(sheet, id)), screen);
  expectDrawnWithCjkGlyphs(control(sheet, ID_WIZNEXT), shown(control(sheet, ID_WIZNEXT)), screen);
  uitest::click(sheet, ID_WIZNEXT);

  ASSERT_TRUE(onPage(kLicence, [](const DesktopWindow& s) {
    return s.pageControl(IDC_DECLINE)->check == BST_CHECKED && !nextEnabled(s);
  }));
  screen = m_shots.take("2-licence");
  expectDrawnWithCjkGlyphs(control(sheet, IDC_ACCEPT), shown(control(sheet, IDC_ACCEPT)), screen);
  uitest::click(sheet, IDC_ACCEPT);
  ASSERT_TRUE(onPage(kLicence, [](const DesktopWindow& s) {
    return s.pageControl(IDC_ACCEPT)->check == BST_CHECKED && nextEnabled(s);
  }));
  uitest::click(sheet, ID_WIZNEXT);

  ASSERT_TRUE(onPage(kBackup, [](const DesktopWindow& s) {
    return s.enabled && nextEnabled(s) && !text(s, IDC_BACKUP_SIZE).empty();
  }));
  expectTheLanguagesTexts(*Desktop::instance().front(DesktopWindow::Kind::Sheet), IDS_BACKUP_TITLE,
                          IDS_BACKUP_SUBTITLE);
  screen = m_shots.take("3-backup");
  expectDrawnWithCjkGlyphs(sheet->findChild<QLabel*>("header-title"), uitest::toQString(own(IDS_BACKUP_TITLE)), screen);
  uitest::click(sheet, ID_WIZNEXT);

  ASSERT_TRUE(onPage(kConfirm, [](const DesktopWindow& s) {
    return s.enabled && nextEnabled(s) && !text(s, IDC_EXTRA_SPACE).empty();
  }));
  expectTheLanguagesTexts(*Desktop::instance().front(DesktopWindow::Kind::Sheet), IDS_CONFIRM_TITLE,
                          IDS_CONFIRM_SUBTITLE);
  screen = m_shots.take("4-confirm");
  expectDrawnWithCjkGlyphs(control(sheet, IDC_EXTRA_SPACE), shown(control(sheet, IDC_EXTRA_SPACE)), screen);
  uitest::click(sheet, ID_WIZNEXT);

  const std::wstring waiting = own(IDS_STATUS_DOWNLOAD);
  ASSERT_TRUE(onPage(kProgress, [&](const DesktopWindow& s) { return text(s, IDC_STATUS) == waiting; }))
      << "the backup ends while the image is held";
  expectTheLanguagesTexts(*Desktop::instance().front(DesktopWindow::Kind::Sheet), IDS_PROGRESS_TITLE,
                          IDS_PROGRESS_SUBTITLE);
  screen = m_shots.take("5-progress");
  expectDrawnWithCjkGlyphs(control(sheet, IDC_STATUS), shown(control(sheet, IDC_STATUS)), screen);
  m_server->release();

  ASSERT_TRUE(onPage(kFinish, finishEnabled));
  EXPECT_EQ(Desktop::instance().front(DesktopWindow::Kind::Sheet)->control(ID_WIZFINISH)->text, own(IDS_FINISH));
  screen = m_shots.take("6-finish");
  expectDrawnWithCjkGlyphs(control(sheet, IDC_TITLE), shown(control(sheet, IDC_TITLE)), screen);
  uitest::click(sheet, ID_WIZFINISH);

  EXPECT_EQ(frontEnd.run(), 0);
  EXPECT_TRUE(end().has_value());
  m_shots.expectEachShownAndDifferent();
}

INSTANTIATE_TEST_SUITE_P(JapaneseAndChinese, QtInstaller,
                         testing::Values(LanguageCase{"ja", 1041}, LanguageCase{"zh", 2052}),
                         [](const testing::TestParamInfo<LanguageCase>& info) { return std::string(info.param.name); });

}  // namespace
