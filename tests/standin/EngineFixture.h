#pragma once

#include "DrivePath.h"
#include "FrameSource.h"
#include "PictureOps.h"
#include "TesselEngine.h"
#include "WaitUntil.h"

#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// An engine on the two synthetic cameras with a clock the test holds still, and a fresh
// emulated drive C: in a temporary folder.
class EngineFixture : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(drive_.isValid());
		qputenv("ORVIK_DRIVE_C", drive_.path().toUtf8());
		std::vector<std::unique_ptr<standin::FrameSource>> sources;
		const auto clock = [this] { return now_; };
		sources.push_back(std::make_unique<standin::SyntheticSource>(QStringLiteral("document"),
			standin::SyntheticScene::Kind::Document, 30, clock));
		sources.push_back(std::make_unique<standin::SyntheticSource>(QStringLiteral("card"),
			standin::SyntheticScene::Kind::Card, 30, clock));
		engine_ = std::make_unique<standin::TesselEngine>(std::move(sources));
	}

	void TearDown() override
	{
		engine_.reset();
		qunsetenv("ORVIK_DRIVE_C");
	}

	// Starts the document camera at the given size; its first frame is there on return.
	void startAt(int width, int height)
	{
		ASSERT_TRUE(engine_->SetResolution(width, height).ok());
		ASSERT_TRUE(engine_->StartPreview(0).ok());
		ASSERT_FALSE(engine_->currentPicture().isNull());
	}

	QString onDrive(const QString& name) const { return drive_.filePath(name); }

	QImage readBack(const QString& name, QByteArray* format = nullptr) const
	{
		QImageReader reader(onDrive(name));
		if (format)
			*format = reader.format();
		return reader.read();
	}

	void writeScenePicture(const QString& name, double degrees, QSize size = {800, 600}) const
	{
		standin::SyntheticScene scene(standin::SyntheticScene::Kind::Document);
		ASSERT_TRUE(scene.renderStill(size, degrees).save(onDrive(name)));
	}

	QTemporaryDir drive_;
	double now_ = 0; // the scene rests upright at 0 s
	std::unique_ptr<standin::TesselEngine> engine_;
};
