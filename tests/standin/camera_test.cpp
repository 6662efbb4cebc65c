#include "EngineFixture.h"

using standin::Fault;

using Cameras = EngineFixture;

TEST_F(Cameras, OpenAndSwitchChooseTheCamera)
{
	const auto second = engine_->OpenCamera(QStringLiteral("1"));
	ASSERT_TRUE(second.ok());
	EXPECT_EQ(second.value, QStringLiteral("card"));
	EXPECT_EQ(engine_->OpenCamera(QStringLiteral("0")).value, QStringLiteral("document"));

	// The demo's switch: stop, switch, start camera 0, which is now the other one.
	ASSERT_TRUE(engine_->StopPreview().ok());
	ASSERT_TRUE(engine_->SwitchCamera(2).ok());
	ASSERT_TRUE(engine_->StartPreview(0).ok());
	EXPECT_EQ(engine_->OpenCamera(QStringLiteral("0")).value, QStringLiteral("card"));
	ASSERT_TRUE(engine_->SwitchCamera(2).ok()); // switching while live restarts on the other camera
	EXPECT_EQ(engine_->OpenCamera(QStringLiteral("0")).value, QStringLiteral("document"));

	struct Case {
		const char* name;
		const char16_t* camera;
		Fault fault;
	};
	const Case cases[] = {
		{"beyond the list", u"2", Fault::NotFound},
		{"negative", u"-1", Fault::NotFound},
		{"not a number", u"main", Fault::InvalidArgument},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		const auto opened = engine_->OpenCamera(QString::fromUtf16(c.camera));
		EXPECT_EQ(opened.status.fault, c.fault);
		EXPECT_FALSE(opened.status.message.isEmpty());
	}
}

TEST_F(Cameras, StopKeepsTheLastPicture)
{
	startAt(640, 480);
	ASSERT_TRUE(engine_->StopPreview().ok());
	ASSERT_TRUE(engine_->StopPreview().ok());
	EXPECT_TRUE(engine_->SaveImage(2, QStringLiteral("c:\\after-stop.jpg"), 0, 0, 100).ok());
}

TEST_F(Cameras, ViewFitsShowsNativeSizeHidesAndShows)
{
	startAt(1280, 720);
	standin::LiveView* view = engine_->view();
	view->resize(711, 668);
	ASSERT_TRUE(engine_->SetVideoSizeMode(0).ok());
	EXPECT_EQ(view->pictureArea(), QRect(0, 134, 711, 399));
	ASSERT_TRUE(engine_->SetVideoSizeMode(1).ok());
	EXPECT_EQ(view->pictureArea().size(), QSize(1280, 720));
	EXPECT_EQ(engine_->SetVideoSizeMode(2).fault, Fault::InvalidArgument);
	ASSERT_TRUE(engine_->HidePic().ok());
	EXPECT_TRUE(view->pictureArea().isEmpty());
	ASSERT_TRUE(engine_->ShowPic(0).ok());
	EXPECT_FALSE(view->pictureArea().isEmpty());
}

TEST_F(Cameras, LivePictureMovesAndReachesTheScreen)
{
	auto* view = engine_->view();
	view->resize(640, 480);
	view->show();
	bool painted = false;
	QObject::connect(view, &standin::LiveView::framePainted, [&] { painted = true; });
	startAt(640, 480);
	const QImage first = engine_->currentPicture();
	now_ = 5.2; // mid-move
	EXPECT_TRUE(waitUntil([&] { return painted && engine_->currentPicture() != first; }, 10000));
	EXPECT_FALSE(engine_->GetControlVersion().isEmpty());
}
