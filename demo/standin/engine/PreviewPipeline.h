#pragma once

#include "FrameSource.h"

#include <QImage>
#include <QMutex>
#include <QObject>
#include <QSize>
#include <QThread>

#include <optional>

namespace standin {

// What becomes of one camera frame before the window sees it: brought to the size it is shown
// at straight from the camera's own format (a JPEG decoded scaled, raw rows read at a step),
// turned as the user asked, and (for automatic capture) reduced to a small grey thumbnail that
// motion is judged by. The full-size picture is not made here: capture decodes it from the
// frame when it is asked for.
struct PreviewJob {
	Frame frame;
	int rotation = 0;       // clockwise degrees
	QSize viewSize;         // the live view's size
	bool fitToView = true;  // scaled to fit, or shown at its own size
	bool thumbnail = false; // a motion thumbnail is wanted
	quint64 generation = 0; // the caller's count, to drop results it no longer wants
};

struct PreviewResult {
	Frame frame;            // what was shown, for capture
	int rotation = 0;       // as the job said
	QSize pictureSize;      // the whole frame's size once turned
	QImage shown;           // the picture at the size it is drawn at, RGB32
	QImage thumbnail;       // 64 x 48 grey, when asked for
	quint64 generation = 0;
	qint64 arrivedNs = 0;   // when the camera handed the frame over
	bool unchanged = false; // the same picture as the result before, shown the same way
};

// Does preview jobs on a thread of its own, the latest job first: a job that is still waiting
// when a newer one comes is dropped, so a slow conversion never lets frames pile up. A frame
// that is the very image of the one before (a resting synthetic scene) is not done again.
class PreviewPipeline final : public QObject {
	Q_OBJECT
public:
	PreviewPipeline();
	~PreviewPipeline() override;

	void submit(PreviewJob job);

	// The work of one job, on the calling thread.
	static PreviewResult process(const PreviewJob& job);
	// Where a picture of this size lands in the view: its size there.
	static QSize shownSize(QSize picture, QSize view, bool fitToView);

Q_SIGNALS:
	// Delivered to the thread that created the pipeline.
	void processed(const standin::PreviewResult& result);

private:
	void work();

	QThread thread_;
	QObject* worker_; // lives in thread_
	QMutex lock_;
	std::optional<PreviewJob> waiting_;
	bool busy_ = false;
	// Only touched on the pipeline's thread.
	PreviewJob lastJob_;
	PreviewResult lastResult_;
};

} // namespace standin

Q_DECLARE_METATYPE(standin::PreviewResult)
