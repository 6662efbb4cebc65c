#include "EngineFixture.h"

#include "Barcode.h"
#include "SyntheticScene.h"

#include <QDir>
#include <QTest>

#include <cmath>
#include <vector>

using standin::Fault;

using Pictures = EngineFixture;

TEST_F(Pictures, SaveImageWritesEachColourModeAsItsKind)
{
	startAt(640, 480);
	struct Case {
		int mode;
		const char16_t* file;
		const char16_t* readBackName;
		const char* format;
		QImage::Format pixelFormat;
		int depth;
	};
	const Case cases[] = {
		{0, u"c:\\黑白.tif", u"黑白.tif", "tiff", QImage::Format_Mono, 1},
		{1, u"c:\\灰度.jpg", u"灰度.jpg", "jpeg", QImage::Format_Grayscale8, 8},
		{2, u"c:\\彩色.jpg", u"彩色.jpg", "jpeg", QImage::Format_RGB32, 32},
		{0, u"c:\\bw.jpg", u"bw.jpg", "jpeg", QImage::Format_Grayscale8, 8},
		{2, u"c:\\colour.tif", u"colour.tif", "tiff", QImage::Format_RGB32, 32},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(QString::fromUtf16(c.file).toStdString());
		const auto saved = engine_->SaveImage(c.mode, QString::fromUtf16(c.file), 0, 0, 100);
		ASSERT_TRUE(saved.ok()) << saved.status.message.toStdString();
		QByteArray format;
		const QImage back = readBack(QString::fromUtf16(c.readBackName), &format);
		EXPECT_EQ(format, QByteArray(c.format));
		EXPECT_EQ(back.size(), QSize(640, 480));
		EXPECT_EQ(back.format(), c.pixelFormat);
		EXPECT_EQ(back.depth(), c.depth);
	}
}

TEST_F(Pictures, BlackAndWhiteKeepsTheBarcodeReadable)
{
	startAt(1280, 720);
	ASSERT_TRUE(engine_->SaveImage(0, QStringLiteral("c:\\bw.tif"), 0, 0, 100).ok());
	EXPECT_EQ(standin::decodeBarcode(readBack(QStringLiteral("bw.tif"))), standin::SyntheticScene::barcodeText());
}

TEST_F(Pictures, DeskewAndCropFlagsStraightenAndTrimTheDocument)
{
	now_ = 7.0; // the scene rests turned by 1.2 degrees
	startAt(1280, 720);
	ASSERT_TRUE(engine_->SaveImage(2, QStringLiteral("c:\\plain.jpg"), 0, 0, 100).ok());
	ASSERT_TRUE(engine_->SaveImage(2, QStringLiteral("c:\\fixed.jpg"), 1, 1, 100).ok());
	const QImage plain = readBack(QStringLiteral("plain.jpg"));
	const QImage fixed = readBack(QStringLiteral("fixed.jpg"));
	ASSERT_NEAR(standin::estimateSkew(plain).value_or(99), 1.2, 0.5);
	EXPECT_NEAR(standin::estimateSkew(fixed).value_or(99), 0.0, 0.5);
	// The desk around the documents is cut away, the documents are kept.
	EXPECT_LT(fixed.width(), plain.width() * 95 / 100);
	EXPECT_GT(fixed.width(), plain.width() * 60 / 100);
	EXPECT_LT(fixed.height(), plain.height());
	EXPECT_EQ(standin::decodeBarcode(fixed), standin::SyntheticScene::barcodeText());
}

TEST_F(Pictures, JpegQualityIsHonouredAndChecked)
{
	startAt(640, 480);
	ASSERT_TRUE(engine_->SetJpegQuality(95).ok());
	ASSERT_TRUE(engine_->SaveImage(2, QStringLiteral("c:\\q95.jpg"), 0, 0, 100).ok());
	ASSERT_TRUE(engine_->SetJpegQuality(50).ok());
	EXPECT_EQ(engine_->GetJpegQuality(), 50);
	ASSERT_TRUE(engine_->SaveImage(2, QStringLiteral("c:\\q50.jpg"), 0, 0, 100).ok());
	EXPECT_LT(QFileInfo(onDrive(QStringLiteral("q50.jpg"))).size(), QFileInfo(onDrive(QStringLiteral("q95.jpg"))).size() * 3 / 4);
	for (const int bad : {0, 101, -5}) {
		SCOPED_TRACE(bad);
		EXPECT_EQ(engine_->SetJpegQuality(bad).fault, Fault::InvalidArgument);
		EXPECT_EQ(engine_->GetJpegQuality(), 50);
	}
}

TEST_F(Pictures, SaveImageReportsEachFailureAndWritesNothing)
{
	ASSERT_TRUE(QDir(drive_.path()).mkdir(QStringLiteral("taken.jpg")));
	QFile blocker(onDrive(QStringLiteral("plainfile")));
	ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
	blocker.close();

	EXPECT_EQ(engine_->SaveImage(2, QStringLiteral("c:\\early.jpg"), 0, 0, 100).status.fault, Fault::NoPicture);
	startAt(640, 480);
	struct Case {
		const char* name;
		int mode;
		const char16_t* file;
		Fault fault;
	};
	const Case cases[] = {
		{"missing folder", 2, u"c:\\nofolder\\x.jpg", Fault::NotFound},
		{"folder is a file", 2, u"c:\\plainfile\\x.jpg", Fault::NotFound},
		{"target is a folder", 2, u"c:\\taken.jpg", Fault::AccessDenied},
		{"unknown file type", 2, u"c:\\x.gif", Fault::InvalidArgument},
		{"unknown colour mode", 3, u"c:\\x.jpg", Fault::InvalidArgument},
		{"path leaves the drive", 2, u"c:\\..\\x.jpg", Fault::InvalidArgument},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		const auto saved = engine_->SaveImage(c.mode, QString::fromUtf16(c.file), 0, 0, 100);
		EXPECT_EQ(saved.status.fault, c.fault);
		EXPECT_FALSE(saved.status.message.isEmpty());
	}
	EXPECT_FALSE(QFile::exists(onDrive(QStringLiteral("x.jpg"))));
	EXPECT_FALSE(QFile::exists(QFileInfo(drive_.path() + QStringLiteral("/../x.jpg")).absoluteFilePath()));
}

TEST_F(Pictures, SaveImageToBufferFillsOnlyWhatFits)
{
	startAt(640, 480);
	constexpr std::uint8_t kGuard = 0xA5;
	std::vector<std::uint8_t> buffer(10485760, 0);
	const auto saved = engine_->SaveImageToBuffer(0, buffer.data(), int(buffer.size()), 0, 0, 100);
	ASSERT_TRUE(saved.ok()) << saved.status.message.toStdString();
	ASSERT_GT(saved.value, 0);
	const QImage bw = QImage::fromData(buffer.data(), saved.value, "tiff");
	EXPECT_EQ(bw.size(), QSize(640, 480));
	EXPECT_EQ(bw.depth(), 1);

	const auto colour = engine_->SaveImageToBuffer(2, buffer.data(), int(buffer.size()), 0, 0, 100);
	ASSERT_TRUE(colour.ok());
	EXPECT_EQ(QImage::fromData(buffer.data(), colour.value, "jpeg").size(), QSize(640, 480));

	std::vector<std::uint8_t> small(1000, kGuard);
	const auto refused = engine_->SaveImageToBuffer(2, small.data(), int(small.size()), 0, 0, 100);
	EXPECT_EQ(refused.status.fault, Fault::BufferTooSmall);
	EXPECT_TRUE(refused.status.message.contains(QStringLiteral("1000")));
	EXPECT_EQ(std::count(small.begin(), small.end(), kGuard), std::ptrdiff_t(small.size()));

	EXPECT_EQ(engine_->SaveImageToBuffer(2, nullptr, 100, 0, 0, 100).status.fault, Fault::InvalidArgument);
	EXPECT_EQ(engine_->SaveImageToBuffer(2, small.data(), 0, 0, 0, 100).status.fault, Fault::InvalidArgument);
}

TEST_F(Pictures, ResolutionIsSetReadBackAndChecked)
{
	startAt(1280, 720);
	EXPECT_EQ(engine_->GetResolution(), QStringLiteral("1280x720"));
	ASSERT_TRUE(engine_->SetResolution(640, 480).ok());
	EXPECT_EQ(engine_->GetResolution(), QStringLiteral("640x480"));
	EXPECT_EQ(engine_->currentPicture().size(), QSize(640, 480)); // the running camera follows at once
	for (const QSize bad : {QSize(0, 480), QSize(640, -1), QSize(100000, 480)}) {
		SCOPED_TRACE(bad.width());
		EXPECT_EQ(engine_->SetResolution(bad.width(), bad.height()).status.fault, Fault::InvalidArgument);
	}
	EXPECT_EQ(engine_->GetResolution(), QStringLiteral("640x480"));
}

TEST_F(Pictures, RotateTurnsThePictureAndTheFramesThatFollow)
{
	startAt(640, 480);
	const QImage before = engine_->currentPicture();
	ASSERT_TRUE(engine_->Rotate(180).ok());
	const QImage after = engine_->currentPicture();
	ASSERT_EQ(after.size(), before.size());
	for (const QPoint p : {QPoint(10, 10), QPoint(200, 300), QPoint(630, 20)})
		EXPECT_EQ(after.pixel(p), before.pixel(639 - p.x(), 479 - p.y()));
	ASSERT_TRUE(engine_->Rotate(90).ok());
	ASSERT_TRUE(engine_->StopPreview().ok());
	ASSERT_TRUE(engine_->StartPreview(0).ok()); // a new frame comes turned by 270 degrees in all
	EXPECT_EQ(engine_->currentPicture().size(), QSize(480, 640));
}

TEST_F(Pictures, SkewOfADocumentIsRecoveredWithinHalfADegree)
{
	standin::SyntheticScene scene(standin::SyntheticScene::Kind::Document);
	for (const double degrees : {-9.5, -3.0, -0.6, 0.0, 2.0, 4.5, 12.0}) {
		SCOPED_TRACE(degrees);
		const auto found = standin::estimateSkew(scene.renderStill({1280, 720}, degrees));
		ASSERT_TRUE(found.has_value());
		EXPECT_NEAR(*found, degrees, 0.5);
	}
	QImage blank(640, 480, QImage::Format_RGB32);
	blank.fill(Qt::white);
	EXPECT_FALSE(standin::estimateSkew(blank).has_value());
}

TEST_F(Pictures, DeskewImageStraightensAFile)
{
	writeScenePicture(QStringLiteral("tilted.jpg"), 4.0);
	const auto done = engine_->DeskewImage(QStringLiteral("c:\\tilted.jpg"), QStringLiteral("c:\\straight.jpg"));
	ASSERT_TRUE(done.ok()) << done.status.message.toStdString();
	EXPECT_EQ(done.value, 0);
	const QImage straight = readBack(QStringLiteral("straight.jpg"));
	EXPECT_EQ(straight.size(), QSize(800, 600));
	EXPECT_NEAR(standin::estimateSkew(straight).value_or(99), 0.0, 0.5);

	QImage blank(320, 240, QImage::Format_RGB32);
	blank.fill(Qt::white);
	ASSERT_TRUE(blank.save(onDrive(QStringLiteral("blank.jpg"))));
	EXPECT_EQ(engine_->DeskewImage(QStringLiteral("c:\\blank.jpg"), QStringLiteral("c:\\b2.jpg")).value, -1);
	EXPECT_FALSE(QFile::exists(onDrive(QStringLiteral("b2.jpg"))));
	EXPECT_EQ(engine_->DeskewImage(QStringLiteral("c:\\none.jpg"), QStringLiteral("c:\\b3.jpg")).status.fault, Fault::NotFound);
}

TEST_F(Pictures, CaptureModeOneTakesTheDraggedFrame)
{
	startAt(640, 480);
	standin::LiveView* view = engine_->view();
	view->resize(640, 480);
	view->show();
	ASSERT_TRUE(engine_->SetVideoSizeMode(0).ok());
	ASSERT_TRUE(engine_->SetCaptureMode(1).ok());
	QTest::mousePress(view, Qt::LeftButton, {}, QPoint(100, 50));
	QTest::mouseMove(view, QPoint(300, 170));
	QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(300, 170));
	EXPECT_EQ(view->selection(), QRect(QPoint(100, 50), QPoint(300, 170)));

	ASSERT_TRUE(engine_->SaveImage(2, QStringLiteral("c:\\framed.jpg"), 0, 0, 100).ok());
	EXPECT_EQ(readBack(QStringLiteral("framed.jpg")).size(), view->selection().size());
	ASSERT_TRUE(engine_->SetCaptureMode(0).ok());
	ASSERT_TRUE(engine_->SaveImage(2, QStringLiteral("c:\\whole.jpg"), 0, 0, 100).ok());
	EXPECT_EQ(readBack(QStringLiteral("whole.jpg")).size(), QSize(640, 480));
	EXPECT_EQ(engine_->SetCaptureMode(2).fault, Fault::InvalidArgument);
}

TEST_F(Pictures, SelectionSurvivesSaveAndLoadAcrossResolutions)
{
	startAt(640, 480);
	const QRect drawn(64, 48, 320, 240);
	engine_->view()->setSelection(drawn);
	ASSERT_TRUE(engine_->SaveSelection(QStringLiteral("c:\\a.sel")).ok());
	engine_->view()->setSelection(QRect());
	ASSERT_TRUE(engine_->LoadSelection(QStringLiteral("c:\\a.sel")).ok());
	EXPECT_EQ(engine_->view()->selection(), drawn);
	ASSERT_TRUE(engine_->SetResolution(1280, 960).ok());
	ASSERT_TRUE(engine_->LoadSelection(QStringLiteral("c:\\a.sel")).ok());
	EXPECT_EQ(engine_->view()->selection(), QRect(128, 96, 640, 480));

	struct Case {
		const char* name;
		const char* content; // nullptr: no file
		Fault fault;
	};
	const Case cases[] = {
		{"missing file", nullptr, Fault::NotFound},
		{"no header", "rect 1 2 3 4\npicture 10 10\n", Fault::InvalidArgument},
		{"negative number", "orvik-selection 1\nrect -1 2 3 4\npicture 10 10\n", Fault::InvalidArgument},
		{"outside its picture", "orvik-selection 1\nrect 5 5 30 30\npicture 10 10\n", Fault::InvalidArgument},
		{"not a number", "orvik-selection 1\nrect a b c d\npicture 10 10\n", Fault::InvalidArgument},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		QFile::remove(onDrive(QStringLiteral("bad.sel")));
		if (c.content) {
			QFile f(onDrive(QStringLiteral("bad.sel")));
			ASSERT_TRUE(f.open(QIODevice::WriteOnly));
			f.write(c.content);
		}
		EXPECT_EQ(engine_->LoadSelection(QStringLiteral("c:\\bad.sel")).status.fault, c.fault);
		EXPECT_EQ(engine_->view()->selection(), QRect(128, 96, 640, 480));
	}
}
