// Cameras that offer MJPEG, read through the Linux camera interface (V4L2) directly. The system
// camera framework decodes such frames at full size before anyone sees them; here the camera's
// JPEG bytes go to the preview as they are, to be decoded at the size they are shown at.
#include "FrameSource.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace standin {
namespace {

constexpr int kBuffers = 4;
constexpr int kPollMs = 200; // how soon the reading thread notices a stop

int xioctl(int fd, unsigned long request, void* argument)
{
	int result;
	do
		result = ioctl(fd, request, argument);
	while (result < 0 && errno == EINTR);
	return result;
}

QString systemError(int error)
{
	return QString::fromLocal8Bit(std::strerror(error));
}

struct Mode {
	CameraMode shown;
	std::uint32_t fourcc = 0;
	v4l2_fract interval{1, 30};
};

// The modes in MJPEG and YUYV, each size with its shortest frame interval.
std::vector<Mode> listModes(int fd)
{
	std::vector<Mode> modes;
	v4l2_fmtdesc format{};
	format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
	for (format.index = 0; xioctl(fd, VIDIOC_ENUM_FMT, &format) == 0; ++format.index) {
		if (format.pixelformat != V4L2_PIX_FMT_MJPEG && format.pixelformat != V4L2_PIX_FMT_YUYV)
			continue;
		v4l2_frmsizeenum size{};
		size.pixel_format = format.pixelformat;
		for (size.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
			// Stepwise sizes are offered at their largest only.
			const bool discrete = size.type == V4L2_FRMSIZE_TYPE_DISCRETE;
			const std::uint32_t w = discrete ? size.discrete.width : size.stepwise.max_width;
			const std::uint32_t h = discrete ? size.discrete.height : size.stepwise.max_height;
			Mode mode;
			mode.fourcc = format.pixelformat;
			mode.shown = {QSize(int(w), int(h)), 0, format.pixelformat == V4L2_PIX_FMT_MJPEG};
			v4l2_frmivalenum interval{};
			interval.pixel_format = format.pixelformat;
			interval.width = w;
			interval.height = h;
			for (interval.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0; ++interval.index) {
				const v4l2_fract f = interval.type == V4L2_FRMIVAL_TYPE_DISCRETE ? interval.discrete : interval.stepwise.min;
				if (f.numerator == 0)
					continue;
				const float rate = float(f.denominator) / float(f.numerator);
				if (rate > mode.shown.maxFrameRate) {
					mode.shown.maxFrameRate = rate;
					mode.interval = f;
				}
				if (interval.type != V4L2_FRMIVAL_TYPE_DISCRETE)
					break;
			}
			modes.push_back(mode);
			if (!discrete)
				break;
		}
	}
	return modes;
}

class V4l2CameraSource final : public FrameSource {
public:
	V4l2CameraSource(const QCameraDevice& device, QByteArray path, std::vector<Mode> modes)
		: device_(device), path_(std::move(path)), modes_(std::move(modes))
	{
		qRegisterMetaType<standin::Frame>();
	}
	~V4l2CameraSource() override { stop(); }

	QString name() const override { return device_.description(); }
	QString id() const override { return QString::fromUtf8(device_.id()); }
	bool running() const override { return fd_ >= 0 && !failed_; }
	QSize resolution() const override { return size_; }
	QList<CameraMode> modes() const override
	{
		QList<CameraMode> list;
		for (const Mode& m : modes_)
			list.append(m.shown);
		return list;
	}

	bool start(QSize resolution, QString* reason) override
	{
		stop();
		const int chosen = chooseCameraMode(modes(), resolution);
		if (chosen < 0)
			return refuse(reason, QCoreApplication::translate("standin", "the camera offers no MJPEG or YUYV mode"));
		const Mode& mode = modes_[std::size_t(chosen)];
		fd_ = ::open(path_.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
		if (fd_ < 0)
			return refuse(reason, systemError(errno));

		v4l2_format format{};
		format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
		format.fmt.pix.width = std::uint32_t(mode.shown.resolution.width());
		format.fmt.pix.height = std::uint32_t(mode.shown.resolution.height());
		format.fmt.pix.pixelformat = mode.fourcc;
		format.fmt.pix.field = V4L2_FIELD_NONE;
		if (xioctl(fd_, VIDIOC_S_FMT, &format) < 0)
			return refuse(reason, systemError(errno));
		// The driver may have settled on something else: what it says is what comes.
		fourcc_ = format.fmt.pix.pixelformat;
		size_ = QSize(int(format.fmt.pix.width), int(format.fmt.pix.height));
		if (fourcc_ == V4L2_PIX_FMT_YUYV && format.fmt.pix.bytesperline != format.fmt.pix.width * 2)
			return refuse(reason, QCoreApplication::translate("standin", "the camera pads its rows"));
		if (fourcc_ != V4L2_PIX_FMT_MJPEG && fourcc_ != V4L2_PIX_FMT_YUYV)
			return refuse(reason, QCoreApplication::translate("standin", "the camera chose another format"));

		v4l2_streamparm rate{};
		rate.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
		rate.parm.capture.timeperframe = mode.interval;
		xioctl(fd_, VIDIOC_S_PARM, &rate); // a camera with one rate refuses; it runs at that one

		v4l2_requestbuffers request{};
		request.count = kBuffers;
		request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
		request.memory = V4L2_MEMORY_MMAP;
		if (xioctl(fd_, VIDIOC_REQBUFS, &request) < 0 || request.count == 0)
			return refuse(reason, systemError(errno));
		for (std::uint32_t i = 0; i < request.count; ++i) {
			v4l2_buffer buffer{};
			buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
			buffer.memory = V4L2_MEMORY_MMAP;
			buffer.index = i;
			if (xioctl(fd_, VIDIOC_QUERYBUF, &buffer) < 0)
				return refuse(reason, systemError(errno));
			void* at = mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buffer.m.offset);
			if (at == MAP_FAILED)
				return refuse(reason, systemError(errno));
			mapped_.push_back({at, buffer.length});
			if (xioctl(fd_, VIDIOC_QBUF, &buffer) < 0)
				return refuse(reason, systemError(errno));
		}
		int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
		if (xioctl(fd_, VIDIOC_STREAMON, &type) < 0)
			return refuse(reason, systemError(errno));
		streaming_ = true;
		stopping_ = false;
		failed_ = false;
		reader_ = std::thread([this] { read(); });
		return true;
	}

	void stop() override
	{
		stopping_ = true;
		if (reader_.joinable())
			reader_.join();
		if (fd_ >= 0 && streaming_) {
			int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
			xioctl(fd_, VIDIOC_STREAMOFF, &type);
		}
		streaming_ = false;
		for (const auto& [at, length] : mapped_)
			munmap(at, length);
		mapped_.clear();
		if (fd_ >= 0)
			::close(fd_);
		fd_ = -1;
	}

private:
	bool refuse(QString* reason, const QString& why)
	{
		stop();
		if (reason)
			*reason = why;
		return false;
	}

	// On the reading thread: each filled buffer is offered as it lies in the driver's memory
	// (copied only when it will be shown) and handed straight back.
	void read()
	{
		const PixelFormat format = fourcc_ == V4L2_PIX_FMT_MJPEG ? PixelFormat::Mjpeg : PixelFormat::Yuyv;
		const QSize size = size_; // set before the thread started, and not again while it runs
		while (!stopping_) {
			pollfd waiting{fd_, POLLIN, 0};
			const int ready = poll(&waiting, 1, kPollMs);
			if (ready < 0 && errno == EINTR)
				continue;
			if (ready == 0)
				continue;
			v4l2_buffer buffer{};
			buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
			buffer.memory = V4L2_MEMORY_MMAP;
			if (ready < 0 || (waiting.revents & (POLLERR | POLLHUP)) || xioctl(fd_, VIDIOC_DQBUF, &buffer) < 0) {
				if (errno == EAGAIN && !(waiting.revents & (POLLERR | POLLHUP)))
					continue;
				fail(systemError(errno ? errno : ENODEV));
				return;
			}
			const qint64 arrived = steadyNanoseconds();
			if (!(buffer.flags & V4L2_BUF_FLAG_ERROR) && buffer.index < mapped_.size()
				&& buffer.bytesused <= mapped_[buffer.index].second && buffer.bytesused > 0)
				offerBytes(format, size, mapped_[buffer.index].first, qsizetype(buffer.bytesused), arrived);
			if (xioctl(fd_, VIDIOC_QBUF, &buffer) < 0) {
				fail(systemError(errno));
				return;
			}
		}
	}

	void fail(const QString& why)
	{
		failed_ = true;
		QMetaObject::invokeMethod(this, [this, why] {
			Q_EMIT failed(QCoreApplication::translate("standin", "The camera %1 stopped: %2").arg(name(), why));
		}, Qt::QueuedConnection);
	}

	QCameraDevice device_;
	QByteArray path_;
	std::vector<Mode> modes_;
	int fd_ = -1;
	std::uint32_t fourcc_ = 0;
	QSize size_{1280, 720};
	std::vector<std::pair<void*, std::size_t>> mapped_;
	bool streaming_ = false;
	std::atomic<bool> stopping_{false};
	std::atomic<bool> failed_{false};
	std::thread reader_;
};

} // namespace

std::unique_ptr<FrameSource> openCompressedCamera(const QCameraDevice& device)
{
	// The camera framework names a V4L2 camera by its device node.
	const QByteArray path = device.id();
	if (!path.startsWith("/dev/video"))
		return nullptr;
	const int fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		return nullptr;
	v4l2_capability capability{};
	std::vector<Mode> modes;
	if (xioctl(fd, VIDIOC_QUERYCAP, &capability) == 0) {
		const std::uint32_t caps = capability.capabilities & V4L2_CAP_DEVICE_CAPS ? capability.device_caps : capability.capabilities;
		if ((caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING))
			modes = listModes(fd);
	}
	::close(fd);
	const bool offersMjpeg = std::any_of(modes.begin(), modes.end(), [](const Mode& m) { return m.shown.compressed; });
	if (!offersMjpeg)
		return nullptr;
	return std::make_unique<V4l2CameraSource>(device, path, std::move(modes));
}

} // namespace standin
