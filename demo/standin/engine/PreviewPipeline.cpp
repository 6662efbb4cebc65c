#include "PreviewPipeline.h"

#include "AutoCapture.h"
#include "PictureOps.h"

namespace standin {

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
	result.generation = job.generation;
	result.arrivedNs = job.frame.arrivedNs;
	QImage picture = job.frame.toImage();
	if (picture.isNull())
		return result;
	if (picture.format() != QImage::Format_RGB32 && picture.format() != QImage::Format_ARGB32_Premultiplied)
		picture.convertTo(QImage::Format_RGB32);
	if (job.rotation)
		picture = rotated(picture, job.rotation);
	result.picture = picture;

	const QSize shown = shownSize(picture.size(), job.viewSize, job.fitToView);
	if (shown == picture.size() || shown.isEmpty()) {
		result.shown = picture;
	} else {
		// A large reduction in two steps: a cheap halving first, the smooth filter on what is left.
		QImage source = picture;
		while (source.width() >= 4 * shown.width() && source.height() >= 4 * shown.height())
			source = source.scaled(source.size() / 2, Qt::IgnoreAspectRatio, Qt::FastTransformation);
		result.shown = source.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
	}
	if (job.thumbnail)
		result.thumbnail = MotionTrigger::thumbnail(result.shown.width() >= 64 ? result.shown : picture);
	return result;
}

} // namespace standin
