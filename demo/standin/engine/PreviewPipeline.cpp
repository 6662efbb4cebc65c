#include "PreviewPipeline.h"

#include "AutoCapture.h"
#include "FrameCodec.h"
#include "PictureOps.h"

#include <cmath>

namespace standin {
namespace {

// The frame brought near the size it is shown at in its own format, before any conversion
// at full size: a camera's JPEG decoded scaled, raw planes read at a step, an image halved.
QImage reduced(const Frame& frame, QSize shown)
{
	if (!frame.bytes.isNull())
		return decodeReduced(frame.bytes, shown);
	if (frame.video.isValid())
		return decodeReduced(frame.video, shown);
	QImage source = frame.image;
	while (!shown.isEmpty() && source.width() >= 4 * shown.width() && source.height() >= 4 * shown.height())
		source = source.scaled(source.size() / 2, Qt::IgnoreAspectRatio, Qt::FastTransformation);
	return source;
}

// What is left to scale after the reduction is mostly a stretch of a few percent, which
// bilinear resampling does well and cheaply; a larger reduction needs the area-averaging filter.
QImage fitted(const QImage& picture, QSize size)
{
	if (picture.size() == size)
		return picture;
	const auto near = [](int from, int to) { return from < 2 * to && to < 2 * from; };
	if (near(picture.width(), size.width()) && near(picture.height(), size.height()))
		return resample(picture, size);
	return picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace

PreviewPipeline::PreviewPipeline() : worker_(new QObject)
{
	qRegisterMetaType<standin::PreviewResult>();
	worker_->moveToThread(&thread_);
	connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
	thread_.setObjectName(QStringLiteral("preview"));
	thread_.start();
}

PreviewPipeline::~PreviewPipeline()
{
	{
		QMutexLocker lock(&lock_);
		waiting_.reset();
	}
	thread_.quit();
	thread_.wait();
}

void PreviewPipeline::submit(PreviewJob job)
{
	QMutexLocker lock(&lock_);
	waiting_ = std::move(job);
	if (busy_)
		return; // the worker takes it when it is done with the one in hand
	busy_ = true;
	QMetaObject::invokeMethod(worker_, [this] { work(); }, Qt::QueuedConnection);
}

void PreviewPipeline::work()
{
	for (;;) {
		PreviewJob job;
		{
			QMutexLocker lock(&lock_);
			if (!waiting_) {
				busy_ = false;
				return;
			}
			job = std::move(*waiting_);
			waiting_.reset();
		}
		const bool same = !job.frame.image.isNull() && job.frame.image.cacheKey() == lastJob_.frame.image.cacheKey()
			&& job.rotation == lastJob_.rotation && job.viewSize == lastJob_.viewSize
			&& job.fitToView == lastJob_.fitToView && job.thumbnail == lastJob_.thumbnail;
		if (same) {
			lastResult_.generation = job.generation;
			lastResult_.arrivedNs = job.frame.arrivedNs;
			lastResult_.unchanged = true;
		} else {
			lastResult_ = process(job);
		}
		lastJob_ = std::move(job);
		Q_EMIT processed(lastResult_);
	}
}

QSize PreviewPipeline::shownSize(QSize picture, QSize view, bool fitToView)
{
	if (!fitToView || picture.isEmpty() || view.isEmpty())
		return picture;
	return picture.scaled(view, Qt::KeepAspectRatio);
}

PreviewResult PreviewPipeline::process(const PreviewJob& job)
{
	PreviewResult result;
	result.frame = job.frame;
	result.rotation = job.rotation;
	result.generation = job.generation;
	result.arrivedNs = job.frame.arrivedNs;
	const QSize frameSize = job.frame.size();
	if (frameSize.isEmpty())
		return result;
	result.pictureSize = rotatedSize(frameSize, job.rotation);
	QSize shown = shownSize(result.pictureSize, job.viewSize, job.fitToView);
	if (shown.isEmpty())
		shown = result.pictureSize;

	// Turning comes last, on the few pixels that are shown: the frame is first brought to the
	// size that, once turned, covers the shown one.
	const int turn = ((job.rotation % 360) + 360) % 360;
	QSize upright = shown;
	if (turn == 90 || turn == 270) {
		upright = shown.transposed();
	} else if (turn % 180) {
		const double scale = double(shown.width()) / result.pictureSize.width();
		upright = QSize(std::max(1, int(std::ceil(frameSize.width() * scale))), std::max(1, int(std::ceil(frameSize.height() * scale))));
	}
	QImage picture = reduced(job.frame, upright);
	if (picture.isNull())
		return result; // a frame that does not decode is not shown
	if (picture.format() != QImage::Format_RGB32 && picture.format() != QImage::Format_ARGB32_Premultiplied)
		picture.convertTo(QImage::Format_RGB32);
	picture = fitted(picture, upright);
	picture = rotated(picture, turn);
	picture = fitted(picture, shown);
	result.shown = picture;
	if (job.thumbnail)
		result.thumbnail = MotionTrigger::thumbnail(result.shown);
	return result;
}

} // namespace standin
