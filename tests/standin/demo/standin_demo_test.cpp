// OrvikDemo with the stand-in control from the build's component registry, driven by
// clicks like a user's: the pictures and the PDF must appear on the emulated drive C:.
#include "Application.h"
#include "Main.h"
#include "Startup.h"
#include "WaitUntil.h"

#include "kitcom/Com.h"

#include <QApplication>
#include <QDialog>
#include <QAbstractButton>
#include <QFile>
#include <QFontMetrics>
#include <QXmlStreamReader>
#include <QImageReader>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

QPushButton* button(QWidget* form, const QString& caption)
{
	for (QPushButton* b : form->findChildren<QPushButton*>())
		if (b->text() == caption)
			return b;
	return nullptr;
}

// Clicks a button; any message box the click opens is read and closed, as a user would.
QStringList click(QWidget* form, const QString& caption)
{
	QStringList shown;
	QTimer closer;
	QObject::connect(&closer, &QTimer::timeout, [&] {
		if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
			shown.append(box->text());
			box->accept();
		} else if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
			shown.append(dialog->windowTitle());
			dialog->reject();
		}
	});
	closer.start(50);
	QPushButton* target = button(form, caption);
	EXPECT_NE(target, nullptr) << caption.toStdString();
	if (target)
		QTest::mouseClick(target, Qt::LeftButton);
	QCoreApplication::processEvents();
	return shown;
}

QByteArray readAll(const QString& path)
{
	QFile f(path);
	return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The demo's window on the stand-in control from the build's registry, with a fresh emulated
// drive C: in a temporary folder.
class DemoWithStandIn : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(drive_.isValid());
		qputenv("ORVIK_DRIVE_C", drive_.path().toUtf8());
		qputenv("ORVIK_COMPONENTS", STANDIN_REGISTRY);
		form_ = CreateMainForm();
		ASSERT_NE(form_, nullptr);
	}

	void TearDown() override
	{
		form_.reset();
		qunsetenv("ORVIK_COMPONENTS");
		qunsetenv("ORVIK_DRIVE_C");
	}

	void showForm()
	{
		form_->show();
		ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
	}

	QTemporaryDir drive_;
	std::unique_ptr<TForm1> form_;
};

} // namespace

TEST_F(DemoWithStandIn, SavesAColourPictureAndMergesAPdf)
{
	ASSERT_NO_FATAL_FAILURE(showForm());
	EXPECT_TRUE(form_->windowTitle().endsWith(QStringLiteral("(stand-in)"))) << form_->windowTitle().toStdString();

	EXPECT_TRUE(click(form_.get(), QStringLiteral("开始")).isEmpty());
	QWidget* live = nullptr;
	for (QWidget* w : form_->findChildren<QWidget*>())
		if (QByteArray(w->metaObject()->className()) == "standin::LiveView")
			live = w;
	ASSERT_NE(live, nullptr);
	EXPECT_TRUE(waitUntil([&] { return live->grab().toImage().pixel(live->width() / 2, live->height() / 2) != qRgb(40, 40, 44); }, 10000))
		<< "the live picture never reached the window";
	form_->grab().save(QStringLiteral(STANDIN_SCREENSHOT)); // for people to look at, not checked
	EXPECT_TRUE(click(form_.get(), QStringLiteral("保存彩色")).isEmpty());
	const QString colour = drive_.filePath(QStringLiteral("彩色.jpg"));
	QImageReader reader(colour);
	EXPECT_EQ(reader.format(), QByteArray("jpeg"));
	const QImage picture = reader.read();
	EXPECT_EQ(picture.size(), QSize(1280, 720));
	EXPECT_FALSE(picture.isGrayscale());

	// The three pictures of the PDF are ones the user took before.
	for (const char* name : {"1.jpg", "2.jpg", "3.jpg"})
		ASSERT_TRUE(QFile::copy(colour, drive_.filePath(QString::fromLatin1(name))));
	const QStringList shown = click(form_.get(), QStringLiteral("合并PDF"));
	EXPECT_EQ(shown, QStringList{QStringLiteral("0")});
	const QByteArray pdf = readAll(drive_.filePath(QStringLiteral("ok.pdf")));
	EXPECT_TRUE(pdf.startsWith("%PDF-"));
	EXPECT_TRUE(pdf.contains("/Count 3"));

	// A failing operation reaches the user as the control's own description.
	ASSERT_TRUE(QFile::remove(drive_.filePath(QStringLiteral("2.jpg"))));
	const QStringList failure = click(form_.get(), QStringLiteral("合并PDF"));
	ASSERT_EQ(failure.size(), 1);
	EXPECT_TRUE(failure[0].contains(QStringLiteral("c:\\2.jpg"))) << failure[0].toStdString();
}

TEST_F(DemoWithStandIn, EveryButtonDoesItsWork)
{
	ASSERT_NO_FATAL_FAILURE(showForm());

	struct Step {
		const char16_t* caption;
		QStringList shown;         // message boxes and dialogs, in order; an error box fails the row
		const char16_t* file;      // a file on drive C: the click must leave, or nullptr
	};
	const Step steps[] = {
		{u"开始", {}, nullptr},
		{u"保存黑色", {}, u"黑白.tif"},
		{u"保存彩色", {}, u"彩色.jpg"},
		{u"保存灰度", {}, u"灰度.jpg"},
		{u"获取条码", {QStringLiteral("6920261216")}, nullptr},
		{u"自动纠偏", {QStringLiteral("0")}, u"彩色_纠偏.jpg"},
		{u"设置JPEG质量", {QStringLiteral("50")}, nullptr},
		{u"设置分辨率", {}, nullptr},
		{u"获取分辨率", {QStringLiteral("640x480")}, nullptr},
		{u"拉框拍摄模式", {}, nullptr},
		{u"保存选择框", {}, u"a.sel"},
		{u"载入选择框", {}, nullptr},
		{u"全屏拍摄模式", {}, nullptr},
		{u"保存流", {}, nullptr},
		{u"旋转180度", {}, nullptr},
		{u"HidePic", {}, nullptr},
		{u"ShowPic", {}, nullptr},
		{u"身份证合并", {}, u"sfz.jpg"},
		{u"合并PDF", {QStringLiteral("0")}, u"ok.pdf"},
		{u"自动连拍", {}, nullptr},
		{u"自动连拍", {}, nullptr},
		{u"setting", {QStringLiteral("Capture settings")}, nullptr},
		{u"停止", {}, nullptr},
		{u"切换摄像头", {}, nullptr},
		{u"启动主摄像头", {QStringLiteral("主")}, nullptr},
		{u"启动副摄像头", {QStringLiteral("幅")}, nullptr},
	};
	// The pictures the PDF and the card are made of, as the user would have taken them.
	for (const char* name : {"1.jpg", "2.jpg", "3.jpg"}) {
		QImage picture(400, 250, QImage::Format_RGB32);
		picture.fill(Qt::darkCyan);
		ASSERT_TRUE(picture.save(drive_.filePath(QString::fromLatin1(name))));
	}
	for (const Step& step : steps) {
		const QString caption = QString::fromUtf16(step.caption);
		SCOPED_TRACE(caption.toStdString());
		EXPECT_EQ(click(form_.get(), caption), step.shown);
		if (step.file) {
			EXPECT_TRUE(QFile::exists(drive_.filePath(QString::fromUtf16(step.file))));
		}
	}

	// The burst: one picture a second, c:\0.jpg first, until switched off.
	EXPECT_TRUE(click(form_.get(), QStringLiteral("连拍")).isEmpty());
	EXPECT_TRUE(waitUntil([&] { return QFile::exists(drive_.filePath(QStringLiteral("0.jpg"))); }, 5000));
	EXPECT_TRUE(click(form_.get(), QStringLiteral("连拍")).isEmpty());
}

TEST_F(DemoWithStandIn, ABurstGivesThePicturesThatMergePdfJoins)
{
	ASSERT_NO_FATAL_FAILURE(showForm());

	// Only the window: start, burst until c:\3.jpg is there, stop, merge.
	EXPECT_TRUE(click(form_.get(), QStringLiteral("开始")).isEmpty());
	EXPECT_TRUE(click(form_.get(), QStringLiteral("连拍")).isEmpty());
	EXPECT_TRUE(waitUntil([&] { return QFile::exists(drive_.filePath(QStringLiteral("3.jpg"))); }, 15000));
	EXPECT_TRUE(click(form_.get(), QStringLiteral("连拍")).isEmpty());
	for (const char* name : {"0.jpg", "1.jpg", "2.jpg", "3.jpg"})
		EXPECT_EQ(QImageReader(drive_.filePath(QString::fromLatin1(name))).format(), QByteArray("jpeg")) << name;
	EXPECT_EQ(click(form_.get(), QStringLiteral("合并PDF")), QStringList{QStringLiteral("0")});
	const QByteArray pdf = readAll(drive_.filePath(QStringLiteral("ok.pdf")));
	EXPECT_TRUE(pdf.startsWith("%PDF-"));
	EXPECT_TRUE(pdf.contains("/Count 3"));
}

// Every character the window can show must be in its font (or the fonts it falls back on):
// a caption in empty boxes would go unnoticed otherwise.
TEST_F(DemoWithStandIn, TheWindowsFontCoversEveryCaptionAndMessage)
{
	QStringList texts{Application::Title(), form_->windowTitle(), QStringLiteral("主"), QStringLiteral("幅"),
		QStringLiteral("ok")};
	for (const QAbstractButton* b : form_->findChildren<QAbstractButton*>())
		texts.append(b->text());
	// The control's own texts, in English and Chinese.
	QFile translations(QStringLiteral(STANDIN_TS));
	ASSERT_TRUE(translations.open(QIODevice::ReadOnly));
	QXmlStreamReader xml(&translations);
	while (!xml.atEnd())
		if (xml.readNext() == QXmlStreamReader::StartElement && (xml.name() == u"source" || xml.name() == u"translation"))
			texts.append(xml.readElementText());
	ASSERT_FALSE(xml.hasError());
	ASSERT_GT(texts.size(), 100);

	const QFontMetrics metrics(form_->font());
	QString missing;
	for (const QString& text : texts)
		for (const char32_t c : text.toUcs4())
			if (!QChar::isSpace(c) && QChar::category(c) != QChar::Other_Control && !metrics.inFontUcs4(c)
				&& !missing.contains(QString::fromUcs4(&c, 1)))
				missing += QString::fromUcs4(&c, 1);
	EXPECT_TRUE(missing.isEmpty()) << "not in the window's font " << form_->font().family().toStdString() << ": "
		<< missing.toStdString();
}

int main(int argc, char** argv)
{
	::testing::InitGoogleTest(&argc, argv);
	const bool apartment = kitcom::Succeeded(CoInitialize(nullptr));
	int code = 0;
	{
		QApplication app(argc, argv);
		InitializeApplication();
		code = RUN_ALL_TESTS();
	}
	if (apartment)
		CoUninitialize();
	return code;
}
