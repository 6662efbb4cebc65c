// A camera's own stream, replayed: its frames reach the screen as the camera sent them, the
// preview is made at the size shown, and captures are decoded at full size from the frame on
// screen with the user's turn, frame and colour mode.
#include "EngineFixture.h"

#include "FrameCodec.h"
#include "PreviewPipeline.h"
#include "ReplaySource.h"

#include <QDir>

#include <cmath>

using standin::CameraBytes;
using standin::PixelFormat;

namespace {

constexpr int kClipFrames = 6;

const char* formatName(PixelFormat format)
{
	return format == PixelFormat::Mjpeg ? "MJPEG" : "YUYV";
}

// Decodes a camera frame without the control's decoder: Qt's JPEG reader, and the BT.601
// formula in floating point for raw frames.
QImage referenceDecode(const CameraBytes& frame)
{
	if (frame.format == PixelFormat::Mjpeg)
		return QImage::fromData(frame.bytes, "JPEG").convertToFormat(QImage::Format_RGB32);
	QImage image(frame.size, QImage::Format_RGB32);
	const auto* in = reinterpret_cast<const uchar*>(frame.bytes.constData());
	for (int y = 0; y < frame.size.height(); ++y) {
		for (int x = 0; x < frame.size.width(); ++x) {
			const uchar* pair = in + (qsizetype(y) * frame.size.width() + (x & ~1)) * 2;
			const double Y = 1.164 * (pair[(x & 1) * 2] - 16), U = pair[1] - 128.0, V = pair[3] - 128.0;
			const auto channel = [](double v) { return std::clamp(int(std::lround(v)), 0, 255); };
			image.setPixel(x, y, qRgb(channel(Y + 1.596 * V), channel(Y - 0.392 * U - 0.813 * V), channel(Y + 2.017 * U)));
		}
	}
	return image;
}

struct Difference {
	double mean = 0;      // mean absolute difference per channel
	double farShare = 0;  // share of pixels where a channel differs by more than 16
};

Difference compare(const QImage& a, const QImage& b)
{
	const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
	if (x.size() != y.size() || x.isNull())
		return {255, 1};
	double total = 0;
	qint64 far = 0;
	for (int row = 0; row < x.height(); ++row) {
		const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
		const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
		for (int col = 0; col < x.width(); ++col) {
			const int d[] = {std::abs(qRed(p[col]) - qRed(q[col])), std::abs(qGreen(p[col]) - qGreen(q[col])),
				std::abs(qBlue(p[col]) - qBlue(q[col]))};
			total += d[0] + d[1] + d[2];
			far += *std::max_element(std::begin(d), std::end(d)) > 16;
		}
	}
	const double pixels = double(x.width()) * x.height();
	return {total / (3 * pixels), double(far) / pixels};
}

// An engine on one replayed camera of each format, with a fresh drive C:.
class Replay : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(drive_.isValid());
		qputenv("ORVIK_DRIVE_C", drive_.path().toUtf8());
	}

	void TearDown() override
	{
		engine_.reset();
		qunsetenv("ORVIK_DRIVE_C");
	}

	// Starts the camera of that format at 640x480 in a shown view; the first frame is there.
	standin::ReplaySource* start(PixelFormat format, QSize size = {640, 480})
	{
		std::vector<std::unique_ptr<standin::FrameSource>> sources;
		auto camera = std::make_unique<standin::ReplaySource>(QString::fromLatin1(formatName(format)), format,
			QList<QSize>{{640, 480}, {1280, 720}}, kClipFrames);
		standin::ReplaySource* replay = camera.get();
		sources.push_back(std::move(camera));
		engine_ = std::make_unique<standin::TesselEngine>(std::move(sources));
		engine_->view()->resize(400, 300);
		engine_->view()->show();
		EXPECT_TRUE(engine_->SetResolution(size.width(), size.height()).ok());
		EXPECT_TRUE(engine_->StartPreview(0).ok());
		EXPECT_FALSE(engine_->shownFrame().isNull());
		return replay;
	}

	// Waits for a few new frames to be painted (a repaint of the same frame, as a fading notice
	// makes, does not count): the stream is live and its frames are shown.
	bool framesGoOn(int frames = 4)
	{
		int painted = 0;
		qint64 last = engine_->view()->frameArrivedNs();
		standin::LiveView* view = engine_->view();
		const auto connection = QObject::connect(view, &standin::LiveView::framePainted, [&] {
			if (view->frameArrivedNs() != last) {
				last = view->frameArrivedNs();
				++painted;
			}
		});
		const bool done = waitUntil([&] { return painted >= frames; }, 20000);
		QObject::disconnect(connection);
		return done;
	}

	QString onDrive(const QString& name) const { return drive_.filePath(name); }

	QTemporaryDir drive_;
	std::unique_ptr<standin::TesselEngine> engine_;
};

} // namespace

TEST(FrameCodec, BadFramesGiveNoPictureAndNeverCrash)
{
	const QImage scene = standin::SyntheticScene(standin::SyntheticScene::Kind::Document).renderStill({320, 240}, 0);
	const QByteArray jpeg = standin::encodeMjpeg(scene, 85);
	const QByteArray yuyv = standin::encodeYuyv(scene);
	ASSERT_FALSE(jpeg.isEmpty());
	struct Case {
		const char* name;
		CameraBytes frame;
		bool decodes;
	};
	const Case cases[] = {
		{"whole JPEG", {PixelFormat::Mjpeg, {320, 240}, jpeg}, true},
		{"whole YUYV", {PixelFormat::Yuyv, {320, 240}, yuyv}, true},
		{"no bytes", {PixelFormat::Mjpeg, {320, 240}, {}}, false},
		{"not a JPEG", {PixelFormat::Mjpeg, {320, 240}, QByteArray(5000, 'x')}, false},
		{"JPEG header only", {PixelFormat::Mjpeg, {320, 240}, jpeg.left(300)}, false},
		{"YUYV one row short", {PixelFormat::Yuyv, {320, 240}, yuyv.left(yuyv.size() - 640)}, false},
		{"YUYV of odd width", {PixelFormat::Yuyv, {319, 240}, yuyv}, false},
		{"YUYV of absurd size", {PixelFormat::Yuyv, {100000, 100000}, yuyv}, false},
		{"no format", {PixelFormat::None, {320, 240}, yuyv}, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		// An exact-size copy, so a read past the end shows under the address sanitizer.
		CameraBytes frame = c.frame;
		frame.bytes = QByteArray(c.frame.bytes.constData(), c.frame.bytes.size());
		EXPECT_EQ(!standin::decodeFull(frame).isNull(), c.decodes);
		EXPECT_EQ(!standin::decodeReduced(frame, {80, 60}).isNull(), c.decodes);
	}
	// A camera's frame cut short in its picture data still shows, as its decoder's warning allows.
	const CameraBytes cut{PixelFormat::Mjpeg, {320, 240}, jpeg.left(jpeg.size() * 2 / 3)};
	EXPECT_EQ(standin::decodeFull(cut).size(), QSize(320, 240));
}

TEST(FrameCodec, PreviewIsMadeAtTheShownSizeFromTheCamerasFormat)
{
	const QImage scene = standin::SyntheticScene(standin::SyntheticScene::Kind::Document).renderStill({1280, 720}, 0);
	struct Case {
		const char* name;
		PixelFormat format;
		int rotation;
		QSize view;
		QSize shown;
	};
	const Case cases[] = {
		{"MJPEG upright", PixelFormat::Mjpeg, 0, {400, 300}, {400, 225}},
		{"MJPEG quarter turn", PixelFormat::Mjpeg, 90, {400, 300}, {168, 300}},
		{"MJPEG half turn, native size", PixelFormat::Mjpeg, 180, {}, {1280, 720}},
		{"MJPEG slightly turned", PixelFormat::Mjpeg, 30, {400, 300}, {}},
		{"YUYV upright", PixelFormat::Yuyv, 0, {400, 300}, {400, 225}},
		{"YUYV three quarters", PixelFormat::Yuyv, 270, {400, 300}, {168, 300}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		standin::Frame frame;
		frame.bytes = {c.format, scene.size(), c.format == PixelFormat::Mjpeg ? standin::encodeMjpeg(scene, 90) : standin::encodeYuyv(scene)};
		standin::PreviewJob job{frame, c.rotation, c.view, !c.view.isEmpty(), true, 7};
		const standin::PreviewResult result = standin::PreviewPipeline::process(job);
		const QImage whole = standin::rotated(standin::decodeFull(frame.bytes), c.rotation);
		EXPECT_EQ(result.pictureSize, whole.size()) << "the selection is measured on the whole picture";
		const QSize shown = c.shown.isEmpty() ? whole.size().scaled(c.view, Qt::KeepAspectRatio) : c.shown;
		ASSERT_EQ(result.shown.size(), shown);
		EXPECT_EQ(result.thumbnail.size(), QSize(64, 48));
		if (c.rotation % 90 == 0) { // the shown picture is the frame's, at the size shown
			EXPECT_LT(compare(result.shown, whole.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)).mean, 6);
		}
	}
	// The decoder does the reduction, by the largest step that keeps nearly all that is shown.
	const QImage five = scene.scaled(2592, 1944, Qt::IgnoreAspectRatio);
	const CameraBytes jpeg{PixelFormat::Mjpeg, five.size(), standin::encodeMjpeg(five, 85)};
	const CameraBytes raw{PixelFormat::Yuyv, five.size(), standin::encodeYuyv(five)};
	struct Reduction {
		const char* name;
		const CameraBytes& frame;
		QSize shown, decoded;
	};
	const Reduction reductions[] = {
		{"JPEG in the demo's area", jpeg, {711, 533}, {648, 486}},
		{"JPEG small", jpeg, {300, 225}, {324, 243}},
		{"JPEG at half size", jpeg, {1296, 972}, {1296, 972}},
		{"JPEG barely reduced", jpeg, {2000, 1500}, {2592, 1944}},
		{"JPEG whole", jpeg, {}, {2592, 1944}},
		{"YUYV in the demo's area", raw, {711, 533}, {648, 486}},
		{"YUYV a little reduced", raw, {2000, 1500}, {2592, 1944}},
		{"YUYV at a third", raw, {960, 720}, {864, 648}},
	};
	for (const Reduction& r : reductions) {
		SCOPED_TRACE(r.name);
		const QImage reduced = standin::decodeReduced(r.frame, r.shown);
		EXPECT_EQ(reduced.size(), r.decoded);
		EXPECT_EQ(reduced.format(), QImage::Format_RGB32);
	}
}

TEST(FrameCodec, ResamplingStretchesWithoutShiftingOrTinting)
{
	QImage ramp(256, 4, QImage::Format_RGB32);
	for (int y = 0; y < ramp.height(); ++y)
		for (int x = 0; x < ramp.width(); ++x)
			ramp.setPixel(x, y, qRgb(x, 255 - x, 77));
	struct Case {
		const char* name;
		QSize size;
	};
	const Case cases[] = {{"wider", {300, 5}}, {"narrower", {200, 3}}, {"one pixel", {1, 1}}, {"same", {256, 4}}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		const QImage out = standin::resample(ramp, c.size);
		ASSERT_EQ(out.size(), c.size);
		int last = -1;
		for (int x = 0; x < out.width(); ++x) {
			const QRgb p = out.pixel(x, out.height() - 1);
			EXPECT_NEAR(qRed(p) + qGreen(p), 255, 1) << "x " << x; // a blend of the ramp stays on it
			EXPECT_EQ(qBlue(p), 77);
			EXPECT_EQ(qAlpha(p), 255);
			EXPECT_GE(qRed(p), last);
			last = qRed(p);
			// Where the pixel's centre falls on the ramp, within a level.
			const double expected = std::clamp((x + 0.5) * 256.0 / c.size.width() - 0.5, 0.0, 255.0);
			EXPECT_NEAR(qRed(p), expected, 1.5) << "x " << x;
		}
	}
	QImage single(1, 1, QImage::Format_RGB32);
	single.fill(qRgb(10, 20, 30));
	EXPECT_EQ(standin::resample(single, {3, 2}).pixel(2, 1), qRgb(10, 20, 30));
}

TEST_F(Replay, FramesReachTheScreenAsTheCameraSentThem)
{
	for (const PixelFormat format : {PixelFormat::Mjpeg, PixelFormat::Yuyv}) {
		SCOPED_TRACE(formatName(format));
		standin::ReplaySource* camera = start(format);
		const auto clip = camera->clip();
		ASSERT_TRUE(clip);
		ASSERT_EQ(clip->frames.size(), std::size_t(kClipFrames));
		const QByteArray first = engine_->shownFrame().bytes.bytes;
		ASSERT_TRUE(framesGoOn());
		// Under load frames are dropped and the six-frame loop may come round to the first
		// again: the picture moves when a shown frame differs from it.
		CameraBytes shown;
		waitUntil([&] {
			shown = engine_->shownFrame().bytes;
			return shown.bytes != first;
		}, 20000);
		EXPECT_NE(shown.bytes, first) << "the picture moves";
		EXPECT_EQ(shown.format, format);
		EXPECT_TRUE(std::any_of(clip->frames.begin(), clip->frames.end(), [&](const CameraBytes& f) { return f.bytes == shown.bytes; }))
			<< "the bytes on screen are one of the camera's frames, unchanged";
		EXPECT_GT(engine_->view()->frameArrivedNs(), 0);
		EXPECT_EQ(engine_->view()->shownImage().size(), QSize(400, 300));
	}
}

TEST_F(Replay, CaptureIsTheFrameOnScreenDecodedWhole)
{
	struct Case {
		const char* name;
		PixelFormat format;
		int colourMode;
		int rotation;
		bool framed;
		const char16_t* file;
		double meanBelow; // a saved JPEG is encoded again, so it may stray further
	};
	const Case cases[] = {
		{"MJPEG colour, upright, whole, PNG", PixelFormat::Mjpeg, 2, 0, false, u"c:\\colour.png", 1},
		{"MJPEG grey, quarter turn, PNG", PixelFormat::Mjpeg, 1, 90, false, u"c:\\grey.png", 1},
		{"MJPEG black and white, half turn, framed, TIFF", PixelFormat::Mjpeg, 0, 180, true, u"c:\\bw.tif", 3},
		{"MJPEG colour, framed, JPEG", PixelFormat::Mjpeg, 2, 0, true, u"c:\\colour.jpg", 4},
		{"YUYV colour, three quarters, framed, BMP", PixelFormat::Yuyv, 2, 270, true, u"c:\\raw.bmp", 1},
		{"YUYV grey, upright, PNG", PixelFormat::Yuyv, 1, 0, false, u"c:\\raw-grey.png", 1},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		standin::ReplaySource* camera = start(c.format);
		ASSERT_TRUE(framesGoOn());
		if (c.rotation) {
			ASSERT_TRUE(engine_->Rotate(c.rotation).ok());
		}
		const QRect frame(120, 120, 240, 240); // over the page's edge, however it is turned
		if (c.framed) {
			ASSERT_TRUE(engine_->SetCaptureMode(1).ok());
			engine_->view()->setSelection(frame);
		}
		ASSERT_TRUE(framesGoOn(2));

		// What the command finds on screen is what is saved, at full size.
		const standin::Frame onScreen = engine_->shownFrame();
		ASSERT_EQ(engine_->shownRotation(), c.rotation);
		const QString file = QString::fromUtf16(c.file);
		ASSERT_TRUE(engine_->SaveImage(c.colourMode, file, 0, 0, 100).ok());

		QImage expected = referenceDecode(onScreen.bytes).transformed(QTransform().rotate(c.rotation));
		ASSERT_EQ(expected.size(), c.rotation % 180 ? QSize(480, 640) : QSize(640, 480));
		if (c.framed)
			expected = expected.copy(frame);
		expected = standin::toColourMode(expected, standin::ColourMode(c.colourMode));
		const QImage saved(onDrive(file.mid(3)));
		ASSERT_EQ(saved.size(), expected.size());
		EXPECT_EQ(saved.depth() == 1, c.colourMode == 0);
		if (c.colourMode == 1) {
			EXPECT_TRUE(saved.isGrayscale());
		}
		const Difference d = compare(saved, expected);
		EXPECT_LT(d.mean, c.meanBelow);
		EXPECT_LT(d.farShare, 0.02);

		// And not a neighbour in the stream: those differ far more.
		const auto clip = camera->clip();
		const auto other = std::find_if(clip->frames.begin(), clip->frames.end(), [&](const CameraBytes& f) { return f.bytes != onScreen.bytes.bytes; });
		ASSERT_NE(other, clip->frames.end());
		QImage neighbour = referenceDecode(*other).transformed(QTransform().rotate(c.rotation));
		if (c.framed)
			neighbour = neighbour.copy(frame);
		EXPECT_GT(compare(saved, standin::toColourMode(neighbour, standin::ColourMode(c.colourMode))).farShare, d.farShare);
		engine_.reset();
	}
}

TEST_F(Replay, ResolutionTurnAndBarcodeFollowTheStream)
{
	for (const PixelFormat format : {PixelFormat::Mjpeg, PixelFormat::Yuyv}) {
		SCOPED_TRACE(formatName(format));
		start(format, {1280, 720});
		EXPECT_EQ(engine_->GetResolution(), QStringLiteral("1280x720"));
		const auto barcode = engine_->GetBarcode();
		ASSERT_TRUE(barcode.ok()) << barcode.status.message.toStdString();
		EXPECT_EQ(barcode.value, standin::SyntheticScene::barcodeText());

		// A size the camera lacks runs in the smallest mode that covers it.
		ASSERT_TRUE(engine_->SetResolution(600, 400).ok());
		EXPECT_EQ(engine_->GetResolution(), QStringLiteral("640x480"));
		ASSERT_TRUE(framesGoOn());
		EXPECT_EQ(engine_->shownFrame().bytes.size, QSize(640, 480));
		EXPECT_EQ(engine_->currentPicture().size(), QSize(640, 480));

		ASSERT_TRUE(engine_->Rotate(90).ok());
		EXPECT_EQ(engine_->currentPicture().size(), QSize(480, 640)) << "the turn holds at once";
		ASSERT_TRUE(framesGoOn());
		EXPECT_EQ(engine_->view()->pictureSize(), QSize(480, 640)) << "and for the frames that follow";
		EXPECT_EQ(engine_->currentPicture().size(), QSize(480, 640));
		engine_.reset();
	}
}

TEST_F(Replay, AutoCaptureTakesTheDocumentOnceItHoldsStill)
{
	standin::ReplaySource* camera = start(PixelFormat::Mjpeg);
	QStringList taken;
	QObject::connect(engine_.get(), &standin::TesselEngine::autoCaptured, [&](const QString& path) { taken.append(path); });
	ASSERT_EQ(engine_->AutoCapture().value, 1);
	ASSERT_TRUE(framesGoOn(3 * standin::MotionTrigger::kStillFrames));
	EXPECT_TRUE(taken.isEmpty()) << "nothing is taken while the document moves";

	camera->hold(2);
	ASSERT_TRUE(waitUntil([&] { return !taken.isEmpty(); }, 30000));
	ASSERT_EQ(taken.size(), 1);
	EXPECT_EQ(taken.first(), QDir(onDrive(QStringLiteral("auto"))).filePath(QStringLiteral("1.jpg")));
	const QImage expected = referenceDecode(camera->clip()->frames[2]);
	EXPECT_LT(compare(QImage(taken.first()), expected).mean, 4) << "the still frame, at full size";
	ASSERT_TRUE(framesGoOn(2 * standin::MotionTrigger::kStillFrames));
	EXPECT_EQ(taken.size(), 1) << "once for each document laid down";

	camera->hold(-1); // moved on, then laid still again
	ASSERT_TRUE(framesGoOn(6));
	camera->hold(4);
	ASSERT_TRUE(waitUntil([&] { return taken.size() == 2; }, 30000));
}

namespace {

// A camera whose frames the test hands over, through the same queue as a camera thread's.
class HandedCamera final : public standin::FrameSource {
public:
	QString name() const override { return QStringLiteral("handed"); }
	bool start(QSize resolution, QString*) override
	{
		size_ = resolution;
		running_ = true;
		Q_EMIT frameReady(frameOf(size_));
		return true;
	}
	void stop() override
	{
		dropFramesOnTheirWay();
		running_ = false;
	}
	bool running() const override { return running_; }
	QSize resolution() const override { return size_; }
	void hand(QSize size) { offer(frameOf(size)); }

private:
	static standin::Frame frameOf(QSize size)
	{
		QImage image(size, QImage::Format_RGB32);
		image.fill(Qt::darkCyan);
		return {image, {}, {}, standin::steadyNanoseconds()};
	}
	QSize size_;
	bool running_ = false;
};

} // namespace

TEST(Restart, AFrameOnItsWayFromBeforeIsNotShown)
{
	std::vector<std::unique_ptr<standin::FrameSource>> sources;
	sources.push_back(std::make_unique<HandedCamera>());
	auto* camera = static_cast<HandedCamera*>(sources.front().get());
	standin::TesselEngine engine(std::move(sources));
	ASSERT_TRUE(engine.SetResolution(1280, 720).ok());
	ASSERT_TRUE(engine.StartPreview(0).ok());
	camera->hand({1280, 720}); // still queued when the size changes
	ASSERT_TRUE(engine.SetResolution(640, 480).ok());
	// Given time to arrive and be turned into a picture, the old frame never shows.
	EXPECT_FALSE(waitUntil([&] { return engine.currentPicture().size() != QSize(640, 480); }, 1000));
	camera->hand({640, 480});
	const qint64 before = engine.shownFrame().arrivedNs;
	EXPECT_TRUE(waitUntil([&] { return engine.shownFrame().arrivedNs != before; }, 20000)) << "the new ones do";
}
