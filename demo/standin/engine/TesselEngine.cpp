#include "TesselEngine.h"

#include "Barcode.h"
#include "Documents.h"
#include "DrivePath.h"
#include "PictureOps.h"
#include "Selection.h"
#include "SettingsDialog.h"
#include "Uploader.h"

#include <QApplication>
#include <QDir>
#include <QMediaDevices>
#include <QRegularExpression>
#include <QStringList>
#include <QTranslator>
#include <QUrl>

#include <cmath>
#include <cstring>

namespace standin {
namespace {

constexpr int kMinSide = 16, kMaxSide = 8192;

Status invalid(const QString& text)
{
	return Status::failure(Fault::InvalidArgument, text);
}

QString shownPath(const QString& local)
{
	return QDir::toNativeSeparators(local);
}

// The highest n among the files n.jpg in the folder, 0 when there is none.
int highestPictureNumber(const QString& folder)
{
	static const QRegularExpression numbered(QStringLiteral("^([0-9]{1,9})\\.jpg$"), QRegularExpression::CaseInsensitiveOption);
	int highest = 0;
	for (const QString& name : QDir(folder).entryList(QDir::Files)) {
		const auto match = numbered.match(name);
		if (match.hasMatch())
			highest = std::max(highest, match.captured(1).toInt());
	}
	return highest;
}

// Resolves a drive name and makes sure the emulated drive itself exists, as a real C: would.
Outcome<QString> localPath(const QString& name)
{
	auto resolved = resolveDrivePath(name);
	if (resolved.ok() && name.size() >= 2 && name[1] == u':')
		QDir().mkpath(driveRoot());
	return resolved;
}

} // namespace

TesselEngine::TesselEngine(std::vector<std::unique_ptr<FrameSource>> sources)
	: sources_(std::move(sources)), view_(new LiveView)
{
	installTranslation();
	for (const auto& source : sources_)
		connectSource(source.get());
	connect(&pipeline_, &PreviewPipeline::processed, this, &TesselEngine::onProcessed);
	dialogRunner_ = [](SettingsDialog& dialog) { return dialog.exec() == QDialog::Accepted; };
}

TesselEngine::~TesselEngine()
{
	stopActive();
	delete view_.data(); // unless the host's window already took it down
}

void TesselEngine::installTranslation(const QLocale& locale)
{
	static QTranslator* installed = nullptr;
	if (installed) {
		QCoreApplication::removeTranslator(installed);
		delete installed;
		installed = nullptr;
	}
	if (locale.language() != QLocale::Chinese)
		return;
	auto translator = std::make_unique<QTranslator>();
	if (translator->load(QStringLiteral(":/standin/i18n/standin_zh_CN.qm")) && QCoreApplication::installTranslator(translator.get()))
		installed = translator.release();
}

void TesselEngine::connectSource(FrameSource* source)
{
	connect(source, &FrameSource::frameReady, this, [this, source](const Frame& frame) { onFrame(source, frame); });
	connect(source, &FrameSource::failed, this, [this, source](const QString& message) { onSourceFailed(source, message); });
}

PreviewJob TesselEngine::jobFor(const Frame& frame) const
{
	PreviewJob job;
	job.frame = frame;
	job.rotation = rotation_;
	job.viewSize = view_ ? view_->size() : QSize();
	job.fitToView = view_ ? view_->fitToArea() : true;
	job.thumbnail = autoCapture_;
	job.generation = generation_;
	return job;
}

void TesselEngine::onFrame(FrameSource* source, const Frame& frame)
{
	if (active_ < 0 || sources_[std::size_t(active_)].get() != source || frame.isNull())
		return;
	if (firstFrame_) {
		// Done at once, so that a picture of the new size is there when the start returns.
		firstFrame_ = false;
		showPicture(PreviewPipeline::process(jobFor(frame)));
		return;
	}
	pipeline_.submit(jobFor(frame));
}

void TesselEngine::onProcessed(const PreviewResult& result)
{
	if (result.generation == generation_ && active_ >= 0)
		showPicture(result);
}

void TesselEngine::showPicture(const PreviewResult& result)
{
	if (result.shown.isNull())
		return;
	const bool sameFrame = !result.frame.image.isNull() && result.frame.image.cacheKey() == shownFrame_.image.cacheKey();
	if (!sameFrame || result.rotation != shownRotation_)
		picture_ = QImage();
	shownFrame_ = result.frame;
	shownRotation_ = result.rotation;
	pictureSize_ = result.pictureSize;
	if (view_ && !result.unchanged)
		view_->setFrame(pictureSize_, result.shown, result.arrivedNs);
	if (autoCapture_ && !result.thumbnail.isNull() && trigger_.feedThumbnail(result.thumbnail))
		takeAutoPicture();
}

QImage TesselEngine::currentPicture() const
{
	if (picture_.isNull() && !shownFrame_.isNull()) {
		QImage whole = shownFrame_.toImage();
		if (whole.format() != QImage::Format_RGB32 && whole.format() != QImage::Format_ARGB32_Premultiplied)
			whole.convertTo(QImage::Format_RGB32);
		picture_ = rotated(whole, shownRotation_);
	}
	return picture_;
}

void TesselEngine::onSourceFailed(FrameSource* source, const QString& message)
{
	if (active_ < 0 || sources_[std::size_t(active_)].get() != source)
		return;
	stopActive();
	if (view_) {
		view_->clearFrame();
		view_->setMessage(message);
	}
	notify(message);
}

void TesselEngine::notify(const QString& text)
{
	if (view_)
		view_->showNotice(text);
}

void TesselEngine::updateCameraLabel()
{
	if (!view_)
		return;
	if (active_ >= 0) {
		const FrameSource& source = *sources_[std::size_t(active_)];
		lastCamera_ = source.name();
		lastSimulated_ = source.simulated();
		view_->setCamera(lastCamera_, lastSimulated_, true);
	} else {
		view_->setCamera(lastCamera_, lastSimulated_, false);
	}
}

QString TesselEngine::activeCameraName() const
{
	return active_ >= 0 ? sources_[std::size_t(active_)]->name() : QString();
}

void TesselEngine::followSystemCameras()
{
	if (!systemCamerasWanted() || deviceWatch_)
		return;
	auto* devices = new QMediaDevices;
	deviceWatch_.reset(devices);
	connect(devices, &QMediaDevices::videoInputsChanged, this, [this] { updateSources(makeFrameSources()); });
}

void TesselEngine::updateSources(std::vector<std::unique_ptr<FrameSource>> present)
{
	FrameSource* active = active_ >= 0 ? sources_[std::size_t(active_)].get() : nullptr;
	FrameSource* main = sources_.empty() ? nullptr : sources_[main_ % sources_.size()].get();
	const bool anyReal = std::any_of(present.begin(), present.end(), [](const auto& s) { return !s->simulated(); });
	const auto listed = [&](const FrameSource& s) {
		return std::any_of(present.begin(), present.end(), [&](const auto& p) { return p->id() == s.id(); });
	};

	std::vector<std::unique_ptr<FrameSource>> next, gone;
	for (auto& old : sources_) {
		// A live simulated camera is not taken away from under the user when a real one comes.
		const bool stays = old->simulated() ? (!anyReal || (active && active->simulated())) : listed(*old);
		(stays ? next : gone).push_back(std::move(old));
	}
	for (auto& fresh : present) {
		const bool known = std::any_of(next.begin(), next.end(), [&](const auto& s) { return s->id() == fresh->id(); });
		if (known || (fresh->simulated() && std::any_of(next.begin(), next.end(), [](const auto& s) { return s->simulated(); })))
			continue;
		connectSource(fresh.get());
		if (!fresh->simulated())
			notify(tr("Camera connected: %1").arg(fresh->name()));
		next.push_back(std::move(fresh));
	}
	for (auto& old : gone) {
		if (old.get() != active)
			continue;
		// The unplugged camera was live: its picture ends here, with a word why.
		old->stop();
		active_ = -1;
		active = nullptr;
		++generation_;
		const QString message = tr("The camera %1 was disconnected").arg(old->name());
		if (view_) {
			view_->clearFrame();
			view_->setMessage(message);
		}
		notify(message);
	}
	sources_ = std::move(next);
	const auto indexOf = [&](FrameSource* s) -> std::ptrdiff_t {
		for (std::size_t i = 0; i < sources_.size(); ++i)
			if (sources_[i].get() == s)
				return std::ptrdiff_t(i);
		return -1;
	};
	active_ = active ? indexOf(active) : -1;
	main_ = main && indexOf(main) >= 0 ? std::size_t(indexOf(main)) : 0;
	updateCameraLabel();
}

void TesselEngine::takeAutoPicture()
{
	const QString folder = driveRoot() + QStringLiteral("/auto");
	if (!QDir().mkpath(folder)) {
		Q_EMIT autoCaptureFailed(tr("The folder %1 cannot be made").arg(shownPath(folder)));
		return;
	}
	const QString path = folder + QStringLiteral("/%1.jpg").arg(++autoCount_);
	const Status written = writePicture(toColourMode(currentPicture(), ColourMode::Colour), path, jpegQuality_);
	if (written.ok()) {
		notify(tr("Saved %1").arg(shownPath(path)));
		Q_EMIT autoCaptured(path);
	} else {
		notify(written.message);
		Q_EMIT autoCaptureFailed(written.message);
	}
}

Status TesselEngine::startSource(std::size_t index)
{
	if (active_ == std::ptrdiff_t(index) && sources_[index]->running())
		return Status::success();
	stopActive();
	active_ = std::ptrdiff_t(index);
	++generation_;
	firstFrame_ = true;
	FrameSource& source = *sources_[index];
	QString reason;
	if (!source.start(resolution_, &reason)) {
		active_ = -1;
		const QString message = tr("The camera %1 could not be started: %2").arg(source.name(), reason);
		if (view_)
			view_->setMessage(message);
		updateCameraLabel();
		return Status::failure(Fault::Failed, message);
	}
	updateCameraLabel();
	if (source.simulated())
		notify(tr("No camera is in use: this picture is simulated"));
	return Status::success();
}

void TesselEngine::stopActive()
{
	if (active_ >= 0)
		sources_[std::size_t(active_)]->stop();
	active_ = -1;
	++generation_;
	updateCameraLabel();
}

Status TesselEngine::StopPreview()
{
	const bool wasLive = active_ >= 0;
	stopActive();
	if (wasLive)
		notify(tr("Live picture stopped"));
	return Status::success();
}

Outcome<int> TesselEngine::StartPreview(int camera)
{
	if (sources_.empty())
		return Outcome<int>::failure(Fault::NotFound, tr("There is no camera"));
	if (camera < 0 || std::size_t(camera) >= sources_.size())
		return Outcome<int>::failure(Fault::NotFound,
			tr("There is no camera %1; there are %2").arg(camera).arg(sources_.size()));
	const Status started = startSource((main_ + std::size_t(camera)) % sources_.size());
	if (!started.ok())
		return Outcome<int>::failure(started);
	return Outcome<int>::of(0);
}

Outcome<QString> TesselEngine::OpenCamera(const QString& camera)
{
	bool ok = false;
	const int index = camera.trimmed().toInt(&ok);
	if (!ok)
		return Outcome<QString>::failure(Fault::InvalidArgument, tr("The camera number \"%1\" is not a number").arg(camera));
	const auto started = StartPreview(index);
	if (!started.ok())
		return Outcome<QString>::failure(started.status);
	return Outcome<QString>::of(sources_[std::size_t(active_)]->name());
}

Status TesselEngine::SwitchCamera(int)
{
	if (sources_.empty())
		return Status::failure(Fault::NotFound, tr("There is no camera"));
	const bool wasRunning = active_ >= 0;
	main_ = (main_ + 1) % sources_.size();
	return wasRunning ? startSource(main_) : Status::success();
}

Status TesselEngine::ShowPic(int)
{
	view_->setPictureVisible(true);
	return Status::success();
}

Status TesselEngine::HidePic()
{
	view_->setPictureVisible(false);
	return Status::success();
}

Status TesselEngine::SetVideoSizeMode(int mode)
{
	if (mode != 0 && mode != 1)
		return invalid(tr("The video size mode %1 is unknown (0 fits the area, 1 shows the native size)").arg(mode));
	view_->setFitToArea(mode == 0);
	return Status::success();
}

Outcome<QImage> TesselEngine::preparePicture(int colourMode, int deskew, int crop) const
{
	const auto mode = colourModeFrom(colourMode);
	if (!mode)
		return Outcome<QImage>::failure(Fault::InvalidArgument,
			tr("The colour mode %1 is unknown (0 black and white, 1 grey, 2 colour)").arg(colourMode));
	QImage picture = currentPicture();
	if (picture.isNull())
		return Outcome<QImage>::failure(Fault::NoPicture, tr("There is no picture yet: start the live picture first"));
	if (captureMode_ == 1 && view_) {
		const QRect frame = view_->selection().intersected(picture.rect());
		if (!frame.isEmpty())
			picture = picture.copy(frame);
	}
	if (deskew) {
		const auto angle = estimateSkew(picture);
		if (angle && std::abs(*angle) >= 0.05)
			picture = straighten(picture, *angle);
	}
	if (crop)
		picture = picture.copy(documentBounds(picture));
	return Outcome<QImage>::of(toColourMode(picture, *mode));
}

Outcome<int> TesselEngine::SaveImage(int colourMode, const QString& file, int deskew, int crop, int)
{
	const auto path = localPath(file);
	if (!path.ok())
		return Outcome<int>::failure(path.status);
	if (!fileKindFor(path.value))
		return Outcome<int>::failure(Fault::InvalidArgument,
			tr("The file type of %1 is not supported (use .jpg, .tif, .png or .bmp)").arg(file));
	const auto picture = preparePicture(colourMode, deskew, crop);
	if (!picture.ok())
		return Outcome<int>::failure(picture.status);
	const Status written = writePicture(picture.value, path.value, jpegQuality_);
	if (!written.ok())
		return Outcome<int>::failure(written);
	notify(tr("Saved %1 as %2").arg(file, shownPath(path.value)));
	return Outcome<int>::of(0);
}

Outcome<int> TesselEngine::SaveImageToBuffer(int colourMode, std::uint8_t* buffer, int bufferSize, int deskew, int crop, int)
{
	if (!buffer || bufferSize <= 0)
		return Outcome<int>::failure(Fault::InvalidArgument, tr("No buffer was given"));
	const auto picture = preparePicture(colourMode, deskew, crop);
	if (!picture.ok())
		return Outcome<int>::failure(picture.status);
	// Black and white goes out as 1-bit TIFF, the rest as JPEG: the same kinds the files get.
	const FileKind kind = colourMode == int(ColourMode::BlackWhite) ? FileKind::Tiff : FileKind::Jpeg;
	const auto encoded = encodePicture(picture.value, kind, jpegQuality_);
	if (!encoded.ok())
		return Outcome<int>::failure(encoded.status);
	if (encoded.value.size() > bufferSize)
		return Outcome<int>::failure(Fault::BufferTooSmall,
			tr("The picture takes %1 bytes; the buffer holds %2").arg(encoded.value.size()).arg(bufferSize));
	std::memcpy(buffer, encoded.value.constData(), std::size_t(encoded.value.size()));
	notify(tr("Picture of %1 bytes handed over to the program").arg(encoded.value.size()));
	return Outcome<int>::of(int(encoded.value.size()));
}

Status TesselEngine::SetJpegQuality(int quality)
{
	if (quality < 1 || quality > 100)
		return invalid(tr("The JPEG quality %1 is outside 1 to 100").arg(quality));
	jpegQuality_ = quality;
	notify(tr("JPEG quality %1").arg(quality));
	return Status::success();
}

Outcome<int> TesselEngine::SetResolution(int width, int height)
{
	if (width < kMinSide || height < kMinSide || width > kMaxSide || height > kMaxSide)
		return Outcome<int>::failure(Fault::InvalidArgument,
			tr("The resolution %1x%2 is outside %3 to %4 pixels a side").arg(width).arg(height).arg(kMinSide).arg(kMaxSide));
	resolution_ = QSize(width, height);
	if (active_ >= 0) {
		const std::size_t index = std::size_t(active_);
		stopActive();
		const Status restarted = startSource(index);
		if (!restarted.ok())
			return Outcome<int>::failure(restarted);
	}
	notify(tr("Resolution %1").arg(GetResolution()));
	return Outcome<int>::of(0);
}

QString TesselEngine::GetResolution() const
{
	const QSize size = active_ >= 0 ? sources_[std::size_t(active_)]->resolution() : resolution_;
	return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

Status TesselEngine::Rotate(int degrees)
{
	rotation_ = ((rotation_ + degrees) % 360 + 360) % 360;
	++generation_; // previews on their way are turned the old way
	notify(tr("Picture turned by %1 degrees").arg(degrees));
	if (!shownFrame_.isNull()) {
		// The picture on screen turns at once, and a capture from now on takes it turned.
		PreviewJob job = jobFor(shownFrame_);
		job.thumbnail = false;
		showPicture(PreviewPipeline::process(job));
	}
	// A frame drawn on the unturned picture would cut the wrong part.
	view_->setSelection(QRect());
	return Status::success();
}

Status TesselEngine::SetCaptureMode(int mode)
{
	if (mode != 0 && mode != 1)
		return invalid(tr("The capture mode %1 is unknown (0 whole picture, 1 selection frame)").arg(mode));
	captureMode_ = mode;
	view_->setFraming(mode == 1);
	notify(mode == 1 ? tr("Capture mode: selection frame (drag a frame over the picture)") : tr("Capture mode: whole picture"));
	return Status::success();
}

Status TesselEngine::SaveSelection(const QString& file)
{
	const auto path = localPath(file);
	if (!path.ok())
		return path.status;
	const QSize pictureSize = pictureSize_.isEmpty() ? resolution_ : pictureSize_;
	const Status saved = saveSelectionFile({view_->selection(), pictureSize}, path.value);
	if (saved.ok())
		notify(tr("Selection frame saved as %1").arg(shownPath(path.value)));
	return saved;
}

Outcome<int> TesselEngine::LoadSelection(const QString& file)
{
	const auto path = localPath(file);
	if (!path.ok())
		return Outcome<int>::failure(path.status);
	const auto loaded = loadSelectionFile(path.value);
	if (!loaded.ok())
		return Outcome<int>::failure(loaded.status);
	const QSize pictureSize = pictureSize_.isEmpty() ? resolution_ : pictureSize_;
	view_->setSelection(scaleSelection(loaded.value, pictureSize));
	notify(tr("Selection frame loaded from %1").arg(shownPath(path.value)));
	return Outcome<int>::of(0);
}

Outcome<int> TesselEngine::DeskewImage(const QString& source, const QString& target)
{
	const auto from = localPath(source);
	const auto to = localPath(target);
	if (!from.ok() || !to.ok())
		return Outcome<int>::failure(from.ok() ? to.status : from.status);
	const auto picture = readPicture(from.value, source);
	if (!picture.ok())
		return Outcome<int>::failure(picture.status);
	const auto angle = estimateSkew(picture.value);
	if (!angle) {
		notify(tr("Nothing in %1 shows how far it is turned").arg(source));
		return Outcome<int>::of(-1);
	}
	const Status written = writePicture(straighten(picture.value, *angle), to.value, jpegQuality_);
	if (!written.ok())
		return Outcome<int>::failure(written);
	notify(tr("Straightened by %1 degrees: %2").arg(*angle, 0, 'f', 1).arg(shownPath(to.value)));
	return Outcome<int>::of(0);
}

Outcome<int> TesselEngine::MergePdf(const QString& pictures, const QString& pdf)
{
	QList<QImage> pages;
	for (const QString& name : pictures.split(u';', Qt::SkipEmptyParts)) {
		const QString trimmed = name.trimmed();
		if (trimmed.isEmpty())
			continue;
		const auto path = localPath(trimmed);
		if (!path.ok())
			return Outcome<int>::failure(path.status);
		auto picture = readPicture(path.value, trimmed);
		if (!picture.ok())
			return Outcome<int>::failure(picture.status);
		pages.append(std::move(picture.value));
	}
	const auto target = localPath(pdf);
	if (!target.ok())
		return Outcome<int>::failure(target.status);
	const Status written = writePdf(pages, target.value);
	if (!written.ok())
		return Outcome<int>::failure(written);
	notify(tr("PDF of %1 pages saved as %2").arg(pages.size()).arg(shownPath(target.value)));
	return Outcome<int>::of(0);
}

Status TesselEngine::MergeIdCard(const QString& front, const QString& back, const QString& target)
{
	const auto frontPath = localPath(front);
	const auto backPath = localPath(back);
	const auto targetPath = localPath(target);
	for (const auto* p : {&frontPath, &backPath, &targetPath})
		if (!p->ok())
			return p->status;
	const auto a = readPicture(frontPath.value, front);
	if (!a.ok())
		return a.status;
	const auto b = readPicture(backPath.value, back);
	if (!b.ok())
		return b.status;
	const Status written = writePicture(joinCardSides(a.value, b.value), targetPath.value, jpegQuality_);
	if (written.ok())
		notify(tr("Card picture saved as %1").arg(shownPath(targetPath.value)));
	return written;
}

Outcome<QString> TesselEngine::GetBarcode()
{
	QImage picture = currentPicture();
	if (picture.isNull())
		return Outcome<QString>::failure(Fault::NoPicture, tr("There is no picture yet: start the live picture first"));
	if (captureMode_ == 1 && !view_->selection().intersected(picture.rect()).isEmpty())
		picture = picture.copy(view_->selection().intersected(picture.rect()));
	const QString text = decodeBarcode(picture);
	if (text.isEmpty())
		return Outcome<QString>::failure(Fault::NotFound, tr("No barcode was found in the picture"));
	return Outcome<QString>::of(text);
}

Outcome<int> TesselEngine::AutoCapture()
{
	autoCapture_ = !autoCapture_;
	trigger_.reset();
	if (autoCapture_) {
		// Numbering goes on after the pictures already there, so none is overwritten.
		const QString folder = driveRoot() + QStringLiteral("/auto");
		autoCount_ = highestPictureNumber(folder);
		notify(tr("Automatic capture on: each document laid down and held still goes to %1").arg(shownPath(folder)));
	} else {
		notify(tr("Automatic capture off"));
	}
	return Outcome<int>::of(autoCapture_ ? 1 : 0);
}

Status TesselEngine::ShowSetting()
{
	// The sizes on offer are the camera's own; a simulated one takes any, so a usual few.
	const FrameSource* camera = active_ >= 0 ? sources_[std::size_t(active_)].get()
		: sources_.empty() ? nullptr : sources_[main_ % sources_.size()].get();
	QList<CameraMode> offered = camera ? offeredResolutions(camera->modes()) : QList<CameraMode>{};
	if (offered.isEmpty())
		for (const QSize s : {QSize(640, 480), QSize(800, 600), QSize(1280, 720), QSize(1600, 1200), QSize(1920, 1080), QSize(2592, 1944)})
			offered.append({s, 0, false});
	SettingsDialog dialog(offered, active_ >= 0 ? sources_[std::size_t(active_)]->resolution() : resolution_, jpegQuality_, view_);
	if (!dialogRunner_(dialog))
		return Status::success();
	const Status quality = SetJpegQuality(dialog.jpegQuality());
	if (!quality.ok())
		return quality;
	const QSize size = dialog.resolution();
	return SetResolution(size.width(), size.height()).status;
}

QString TesselEngine::GetControlVersion() const
{
	return QStringLiteral("1.0.0.1 (stand-in)");
}

Outcome<int> TesselEngine::UploadImage(int colourMode, int deskew, int crop, int, const QString& page, const QString& cookie)
{
	const auto picture = preparePicture(colourMode, deskew, crop);
	if (!picture.ok())
		return Outcome<int>::failure(picture.status);
	const auto encoded = encodePicture(picture.value, FileKind::Jpeg, jpegQuality_);
	if (!encoded.ok())
		return Outcome<int>::failure(encoded.status);
	notify(tr("Uploading to %1 ...").arg(QUrl(page).toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
	// The wait keeps the window painted but takes no input: the cursor says so.
	QApplication::setOverrideCursor(Qt::BusyCursor);
	const auto sent = uploadPicture(encoded.value, page, cookie, uploadTimeoutMs_);
	QApplication::restoreOverrideCursor();
	notify(sent.ok() ? tr("Uploaded") : sent.status.message);
	return sent;
}

} // namespace standin
