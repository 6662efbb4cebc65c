// What the user sees of the control besides the picture: the camera's name and the simulated
// mark, short notices, messages when a camera fails or goes, cameras that come later, the
// settings dialog's sizes, and the texts in the user's language.
#include "EngineFixture.h"

#include "SettingsDialog.h"

#include <QComboBox>
#include <QLocale>

using standin::Fault;

namespace {

// A camera of the system as the engine sees one, fed by the test.
class FakeCamera final : public standin::FrameSource {
public:
	FakeCamera(QString id, QString name, QList<standin::CameraMode> modes = {})
		: id_(std::move(id)), name_(std::move(name)), modes_(std::move(modes))
	{
	}

	QString name() const override { return name_; }
	QString id() const override { return id_; }
	bool start(QSize resolution, QString* reason) override
	{
		if (refuse_) {
			*reason = QStringLiteral("device busy");
			return false;
		}
		size_ = resolution;
		running_ = true;
		deliver();
		return true;
	}
	void stop() override { running_ = false; }
	bool running() const override { return running_; }
	QSize resolution() const override { return size_; }
	QList<standin::CameraMode> modes() const override { return modes_; }

	void deliver()
	{
		QImage frame(size_, QImage::Format_RGB32);
		frame.fill(QColor(90, 140, 200));
		Q_EMIT frameReady(standin::Frame{frame, {}, {}, standin::steadyNanoseconds()});
	}
	void fail(const QString& message) { Q_EMIT failed(message); }

	bool refuse_ = false;

private:
	QString id_, name_;
	QList<standin::CameraMode> modes_;
	QSize size_{640, 480};
	bool running_ = false;
};

std::vector<std::unique_ptr<standin::FrameSource>> cameras(std::initializer_list<std::pair<const char*, const char*>> list)
{
	std::vector<std::unique_ptr<standin::FrameSource>> sources;
	for (const auto& [id, name] : list)
		sources.push_back(std::make_unique<FakeCamera>(QString::fromLatin1(id), QString::fromLatin1(name)));
	return sources;
}

std::vector<std::unique_ptr<standin::FrameSource>> synthetic()
{
	std::vector<std::unique_ptr<standin::FrameSource>> sources;
	sources.push_back(std::make_unique<standin::SyntheticSource>(QStringLiteral("simulated"), standin::SyntheticScene::Kind::Document));
	return sources;
}

} // namespace

using Feedback = EngineFixture;

TEST_F(Feedback, NoticesNameWhatWasDoneAndWhere)
{
	startAt(640, 480);
	standin::LiveView* view = engine_->view();
	EXPECT_TRUE(view->notices().contains(QStringLiteral("No camera is in use: this picture is simulated")));
	EXPECT_TRUE(view->simulatedMark());
	EXPECT_EQ(view->cameraText(), QStringLiteral("document"));

	ASSERT_TRUE(engine_->SaveImage(2, QStringLiteral("c:\\彩色.jpg"), 0, 0, 100).ok());
	EXPECT_EQ(view->notices().last(), QStringLiteral("Saved c:\\彩色.jpg as %1").arg(onDrive(QStringLiteral("彩色.jpg"))));
	ASSERT_TRUE(engine_->SetCaptureMode(1).ok());
	EXPECT_TRUE(view->notices().last().startsWith(QStringLiteral("Capture mode: selection frame")));
	ASSERT_TRUE(engine_->AutoCapture().ok());
	EXPECT_TRUE(view->notices().last().contains(onDrive(QStringLiteral("auto"))));
	ASSERT_TRUE(engine_->StopPreview().ok());
	EXPECT_EQ(view->notices().last(), QStringLiteral("Live picture stopped"));
	EXPECT_EQ(view->cameraText(), QStringLiteral("document (stopped)"));
	EXPECT_LE(view->notices().size(), 3);
	// Notices fade: after their time none is left.
	EXPECT_TRUE(waitUntil([&] { return view->notices().isEmpty(); }, standin::LiveView::kNoticeMs + 2000));
}

TEST_F(Feedback, TextsFollowTheLanguageDesignTextsStay)
{
	QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
	standin::TesselEngine::installTranslation(QLocale());
	const auto chinese = engine_->SetJpegQuality(0);
	EXPECT_EQ(chinese.message, QStringLiteral("JPEG 质量 0 不在 1 到 100 之间"));
	EXPECT_EQ(engine_->SaveImage(2, QStringLiteral("c:\\a.jpg"), 0, 0, 100).status.message,
		QStringLiteral("还没有画面：请先开始实时画面"));
	standin::SettingsDialog dialog({}, QSize(640, 480), 80);
	EXPECT_EQ(dialog.windowTitle(), QStringLiteral("拍摄设置"));

	QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
	standin::TesselEngine::installTranslation(QLocale());
	EXPECT_EQ(engine_->SetJpegQuality(0).message, QStringLiteral("The JPEG quality 0 is outside 1 to 100"));
	QLocale::setDefault(QLocale::c());
	standin::TesselEngine::installTranslation(QLocale());
	// What the control hands back as data is no text of its own and is never translated.
	EXPECT_EQ(engine_->GetResolution(), QStringLiteral("1280x720"));
}

TEST(CameraFollowing, ErrorsUnplugAndPlugShowInTheControlsArea)
{
	standin::TesselEngine engine(cameras({{"usb-1", "Doc Cam"}}));
	standin::LiveView* view = engine.view();
	ASSERT_TRUE(engine.StartPreview(0).ok());
	EXPECT_EQ(view->cameraText(), QStringLiteral("Doc Cam"));
	EXPECT_FALSE(view->simulatedMark());

	// A second camera is plugged in while the first is live.
	auto replugged = cameras({{"usb-1", "Doc Cam"}, {"usb-2", "Card Cam"}});
	engine.updateSources(std::move(replugged));
	EXPECT_EQ(engine.cameraCount(), 2u);
	EXPECT_EQ(view->notices().last(), QStringLiteral("Camera connected: Card Cam"));
	EXPECT_EQ(engine.activeCameraName(), QStringLiteral("Doc Cam")) << "the live camera goes on";
	EXPECT_EQ(engine.OpenCamera(QStringLiteral("1")).value, QStringLiteral("Card Cam")) << "a camera plugged in later can be chosen";

	// The live camera is unplugged: its picture ends with a message.
	engine.updateSources(cameras({{"usb-1", "Doc Cam"}}));
	EXPECT_EQ(engine.cameraCount(), 1u);
	EXPECT_TRUE(engine.activeCameraName().isEmpty());
	EXPECT_FALSE(view->hasPicture());
	EXPECT_EQ(view->message(), QStringLiteral("The camera Card Cam was disconnected"));
	EXPECT_FALSE(engine.currentPicture().isNull()) << "the last picture can still be saved";

	// Every camera gone: the simulated one comes, and it says so.
	engine.updateSources(synthetic());
	ASSERT_EQ(engine.cameraCount(), 1u);
	ASSERT_TRUE(engine.StartPreview(0).ok());
	EXPECT_TRUE(view->simulatedMark());
	// A real camera arrives while the simulated one is live: both can be chosen.
	engine.updateSources(cameras({{"usb-3", "New Cam"}}));
	EXPECT_EQ(engine.cameraCount(), 2u);
	ASSERT_TRUE(engine.StopPreview().ok());
	// Not live: the simulated camera leaves once a real one is there.
	engine.updateSources(cameras({{"usb-3", "New Cam"}}));
	ASSERT_EQ(engine.cameraCount(), 1u);
	EXPECT_EQ(engine.OpenCamera(QStringLiteral("0")).value, QStringLiteral("New Cam"));
}

TEST(CameraFollowing, AFailingCameraStopsWithItsMessage)
{
	auto list = cameras({{"usb-1", "Doc Cam"}, {"usb-2", "Busy Cam"}});
	auto* first = static_cast<FakeCamera*>(list[0].get());
	auto* busy = static_cast<FakeCamera*>(list[1].get());
	busy->refuse_ = true;
	standin::TesselEngine engine(std::move(list));
	const auto refused = engine.StartPreview(1);
	EXPECT_EQ(refused.status.fault, Fault::Failed);
	EXPECT_EQ(refused.status.message, QStringLiteral("The camera Busy Cam could not be started: device busy"));
	EXPECT_EQ(engine.view()->message(), refused.status.message);

	ASSERT_TRUE(engine.StartPreview(0).ok());
	EXPECT_TRUE(engine.view()->message().isEmpty());
	first->fail(QStringLiteral("The camera Doc Cam stopped: resource busy"));
	EXPECT_FALSE(first->running());
	EXPECT_TRUE(engine.activeCameraName().isEmpty());
	EXPECT_EQ(engine.view()->message(), QStringLiteral("The camera Doc Cam stopped: resource busy"));
	EXPECT_EQ(engine.view()->cameraText(), QStringLiteral("Doc Cam (stopped)"));
}

TEST(CameraFollowing, SettingsOfferTheCamerasOwnSizes)
{
	std::vector<std::unique_ptr<standin::FrameSource>> list;
	list.push_back(std::make_unique<FakeCamera>(QStringLiteral("usb-1"), QStringLiteral("Doc Cam"),
		QList<standin::CameraMode>{{QSize(2592, 1944), 15, true}, {QSize(640, 480), 30, false}, {QSize(2592, 1944), 2, false}}));
	standin::TesselEngine engine(std::move(list));
	QList<QSize> offered;
	QStringList labels;
	engine.setDialogRunner([&](standin::SettingsDialog& dialog) {
		offered = dialog.offeredSizes();
		auto* sizes = dialog.findChild<QComboBox*>();
		for (int i = 0; sizes && i < sizes->count(); ++i)
			labels.append(sizes->itemText(i));
		return false;
	});
	ASSERT_TRUE(engine.ShowSetting().ok());
	// The camera's two sizes, and the size asked for so far (not one the camera has).
	EXPECT_EQ(offered, (QList<QSize>{QSize(640, 480), QSize(2592, 1944), QSize(1280, 720)}));
	ASSERT_GE(labels.size(), 2);
	EXPECT_EQ(labels[1], QStringLiteral("2592x1944, up to 15 frames/s"));
}
