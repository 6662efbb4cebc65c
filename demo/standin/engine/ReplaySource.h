#pragma once

#include "FrameSource.h"

#include <QList>
#include <QMutex>
#include <QSize>
#include <QThread>
#include <QTimer>

#include <memory>
#include <vector>

namespace standin {

// A camera that replays a recorded stream: the document scene always on the move, rendered
// and encoded once per size in the format the camera offers, then handed over frame by frame
// at the camera's pace through offerBytes(), as a camera's driver buffers are. Everything
// from the first byte to the painted picture thus runs as it does for a real camera, and no
// two frames in a row are alike.
class ReplaySource final : public FrameSource {
	Q_OBJECT
public:
	struct Clip {
		std::vector<CameraBytes> frames;
	};

	ReplaySource(QString name, PixelFormat format, QList<QSize> sizes = {{1280, 720}, {2592, 1944}},
		int clipFrames = 30, double framesPerSecond = 30);
	~ReplaySource() override;

	QString name() const override { return name_; }
	bool simulated() const override { return true; }
	bool start(QSize resolution, QString* reason) override;
	void stop() override;
	bool running() const override { return running_; }
	QSize resolution() const override { return size_; }
	QList<CameraMode> modes() const override;

	// The recorded frames at the size being delivered; empty before the first start.
	std::shared_ptr<const Clip> clip() const;
	// Frames handed over since the last start.
	int handedOver() const { return handedOver_.load(); }
	// Keeps handing over the clip's frame of that index, as a camera over a document lying
	// still does; -1 plays on.
	void hold(int frame) { held_ = frame; }

	// The clip of a size, made on first use and kept for the process: the scene is drawn and
	// encoded once.
	static std::shared_ptr<const Clip> recordClip(PixelFormat format, QSize size, int frames);

private:
	void deliver();

	QString name_;
	PixelFormat format_;
	QList<QSize> sizes_;
	int clipFrames_;
	double framesPerSecond_;
	mutable QMutex clipLock_; // clip_, between the caller's thread and the delivering one
	std::shared_ptr<const Clip> clip_;
	std::size_t next_ = 0; // only on the delivering thread while running
	std::atomic<int> handedOver_{0};
	std::atomic<int> held_{-1};
	QThread thread_;
	QTimer* timer_; // lives in thread_
	QSize size_;
	bool running_ = false;
};

} // namespace standin
