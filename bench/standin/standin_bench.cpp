// Prints the stand-in control's figures:
//   start-up: from starting a program to the first live frame painted in its window, with the
//             control created by class id as the demo creates it (median of 5 runs);
//   preview:  frames painted per second of the synthetic live picture at 1280x720, at the
//             camera's pace and as fast as frames can be made and painted;
//   preview CPU: share of one core that the paced synthetic preview takes, fitted into the
//             demo's control area (711x668), at 1280x720 and 2592x1944, for the whole process
//             and for the GUI thread alone: over one 6 s rest-and-drift cycle of the scene,
//             and with the scene always moving, so that every frame is new, as a real
//             camera's are (the preview rates above are measured that way too);
//   replayed stream: a camera's own frames (the always-moving scene recorded once as MJPEG and
//             as raw YUYV) handed over at 30/s through the path a camera's bytes take, fitted
//             into 711x668, at 1280x720 and 2592x1944: share of one core for the whole process
//             and the GUI thread, frames painted per second, delay from the camera handing a
//             frame over to its paint (median and 95th percentile), and the time to save a
//             colour JPEG decoded at full size from the frame on screen (median of 5);
//   save:     one colour JPEG (and, for comparison, grey and black-and-white) at 1280x720.
// The window system is $QT_QPA_PLATFORM, offscreen when unset.
#include "FrameSource.h"
#include "LiveView.h"
#include "ReplaySource.h"
#include "SyntheticScene.h"
#include "TesselEngine.h"

#include "kitcom/Control.h"
#include "kitcom/Tessel.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <cstdio>
#include <ctime>
#include <unistd.h>
#include <vector>

using namespace kitcom;

namespace {

double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	return v[v.size() / 2];
}

class PaintWatch final : public QObject {
public:
	explicit PaintWatch(std::function<void()> painted) : painted_(std::move(painted)) {}

protected:
	bool eventFilter(QObject*, QEvent* event) override
	{
		if (event->type() == QEvent::Paint && !seen_) {
			seen_ = true;
			QTimer::singleShot(0, this, painted_); // once the paint itself is done
		}
		return false;
	}

private:
	std::function<void()> painted_;
	bool seen_ = false;
};

// The child: a window hosting the control, the live picture started, "frame" printed once the
// first frame is painted.
int firstFrameChild(int argc, char** argv)
{
	QApplication app(argc, argv);
	if (Failed(CoInitialize(nullptr)))
		return 2;
	int code = 3;
	{
		ComPtr<IUnknown> control;
		ComPtr<ITessel> tessel;
		ComPtr<IHostedControl> hosted;
		if (CoCreateInstance(&CLSID_Tessel, nullptr, CLSCTX_INPROC_SERVER, &IID_IUnknown, control.putVoid()) != S_OK ||
			control.queryInterface(IID_ITessel, tessel) != S_OK || control.queryInterface(IID_IHostedControl, hosted) != S_OK)
			return 4;
		QWidget window;
		window.resize(711, 668);
		window.show();
		hosted->DoVerbInPlace(&window, 0, 0, 711, 668);
		// The control's widget comes from its own library, so it is watched by its events rather
		// than by its type. The live picture is started before the event loop paints anything,
		// so the first paint shows the first frame.
		QWidget* view = window.findChild<QWidget*>();
		if (!view)
			return 5;
		PaintWatch watch([&] {
			std::printf("frame\n");
			std::fflush(stdout);
			code = 0;
			app.quit();
		});
		view->installEventFilter(&watch);
		std::int32_t result = 0;
		tessel->StartPreview(0, &result);
		QTimer::singleShot(20000, &app, &QApplication::quit);
		app.exec();
		hosted->Close();
	}
	CoUninitialize();
	return code;
}

double startToFirstFrameMs(const QString& self)
{
	QProcess child;
	QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
	env.insert(QStringLiteral("ORVIK_COMPONENTS"), QStringLiteral(STANDIN_REGISTRY));
	env.insert(QStringLiteral("ORVIK_CAMERA"), QStringLiteral("synthetic"));
	child.setProcessEnvironment(env);
	QElapsedTimer clock;
	clock.start();
	child.start(self, {QStringLiteral("--first-frame")});
	while (child.waitForReadyRead(20000))
		if (child.readAll().contains("frame"))
			break;
	const double ms = double(clock.nsecsElapsed()) / 1e6;
	child.waitForFinished(20000);
	return child.exitCode() == 0 ? ms : -1;
}

double paintedPerSecond(standin::TesselEngine& engine, int milliseconds)
{
	int painted = 0;
	const auto connection = QObject::connect(engine.view(), &standin::LiveView::framePainted, [&] { ++painted; });
	QElapsedTimer clock;
	clock.start();
	while (clock.elapsed() < milliseconds)
		QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
	QObject::disconnect(connection);
	return painted * 1000.0 / double(clock.elapsed());
}

double cpuSeconds(clockid_t clock)
{
	timespec t{};
	clock_gettime(clock, &t);
	return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A scene clock that stays within the documents' move: no two frames are alike.
standin::SyntheticSource::Clock alwaysMoving()
{
	auto since = std::make_shared<QElapsedTimer>();
	since->start();
	return [since] { return 4.5 + std::fmod(double(since->nsecsElapsed()) / 1e9, 1.5); };
}

// Runs the paced synthetic preview at the given size in a view of the demo's control area.
void previewCpu(QSize size, bool moving)
{
	std::vector<std::unique_ptr<standin::FrameSource>> sources;
	sources.push_back(std::make_unique<standin::SyntheticSource>(QStringLiteral("paced"), standin::SyntheticScene::Kind::Document, 30,
		moving ? alwaysMoving() : standin::SyntheticSource::Clock{}));
	standin::TesselEngine engine(std::move(sources));
	engine.view()->resize(711, 668);
	engine.view()->show();
	engine.SetResolution(size.width(), size.height());
	engine.StartPreview(0);
	// A real event loop, which sleeps between frames: a loop of processEvents() would spin.
	const auto runFor = [](int milliseconds) {
		QEventLoop loop;
		QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
		loop.exec();
	};
	runFor(500); // past the start
	int painted = 0;
	const auto connection = QObject::connect(engine.view(), &standin::LiveView::framePainted, [&] { ++painted; });
	const double process0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID), gui0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
	QElapsedTimer clock;
	clock.start();
	runFor(6000);
	const double wall = double(clock.nsecsElapsed()) / 1e9;
	const double process = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0, gui = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - gui0;
	QObject::disconnect(connection);
	engine.StopPreview();
	std::printf("  preview CPU %dx%d fitted to 711x668 at 30/s, %s: %.1f %% of a core (GUI thread %.1f %%), %.1f frames/s painted\n",
		size.width(), size.height(), moving ? "always moving" : "rest-and-drift cycle", 100 * process / wall, 100 * gui / wall,
		painted / wall);
}

// CPU seconds of each named thread of the process (Linux: /proc/self/task/<id>/stat).
std::map<std::string, double> threadCpuSeconds()
{
	std::map<std::string, double> seconds;
	const double tick = double(sysconf(_SC_CLK_TCK));
	for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
		QFile file(QStringLiteral("/proc/self/task/%1/stat").arg(task));
		if (!file.open(QIODevice::ReadOnly))
			continue;
		const QByteArray stat = file.readAll();
		const qsizetype open = stat.indexOf('('), close = stat.lastIndexOf(')');
		if (open < 0 || close < open)
			continue;
		// After the name: state, then fields 4 to 13, then utime and stime.
		const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
		if (fields.size() < 13)
			continue;
		seconds[stat.mid(open + 1, close - open - 1).toStdString()] += (fields[11].toDouble() + fields[12].toDouble()) / tick;
	}
	return seconds;
}

double percentile(std::vector<double> v, double p)
{
	if (v.empty())
		return -1;
	std::sort(v.begin(), v.end());
	return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

void runFor(int milliseconds)
{
	QEventLoop loop;
	QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
	loop.exec();
}

// The replayed camera stream at one size and format, paced at 30/s, in the demo's control area.
void replayedStream(standin::PixelFormat format, QSize size)
{
	const char* formatName = format == standin::PixelFormat::Mjpeg ? "MJPEG" : "YUYV";
	if (!standin::ReplaySource::recordClip(format, size, 30)) { // recorded before the clock runs
		std::printf("  replayed %s %dx%d: the stream could not be recorded\n", formatName, size.width(), size.height());
		return;
	}
	std::vector<std::unique_ptr<standin::FrameSource>> sources;
	sources.push_back(std::make_unique<standin::ReplaySource>(QStringLiteral("replay"), format, QList<QSize>{size}, 30));
	standin::TesselEngine engine(std::move(sources));
	engine.view()->resize(711, 668);
	engine.view()->show();
	engine.SetResolution(size.width(), size.height());
	engine.StartPreview(0);
	runFor(standin::LiveView::kNoticeMs + 500); // past the start and its notices: the stream as it goes on
	// Frames are counted once each: notices fading repaint the same frame.
	int painted = 0;
	qint64 lastArrived = 0;
	std::vector<double> delays;
	const auto connection = QObject::connect(engine.view(), &standin::LiveView::framePainted, [&] {
		const qint64 arrived = engine.view()->frameArrivedNs();
		if (!arrived || arrived == lastArrived)
			return;
		lastArrived = arrived;
		++painted;
		delays.push_back(double(standin::steadyNanoseconds() - arrived) / 1e6);
	});
	const double process0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID), gui0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
	const auto threads0 = threadCpuSeconds();
	QElapsedTimer clock;
	clock.start();
	runFor(6000);
	const double wall = double(clock.nsecsElapsed()) / 1e9;
	const double process = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0, gui = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - gui0;
	auto threads = threadCpuSeconds();
	QObject::disconnect(connection);
	std::string perThread;
	for (auto& [name, seconds] : threads) {
		const auto before = threads0.find(name);
		seconds -= before == threads0.end() ? 0 : before->second;
		if (seconds / wall >= 0.002)
			perThread += (perThread.empty() ? "" : ", ") + name + " " + QByteArray::number(100 * seconds / wall, 'f', 1).toStdString() + " %";
	}
	std::vector<double> saves;
	for (int i = 0; i < 5; ++i) {
		QElapsedTimer save;
		save.start();
		if (!engine.SaveImage(2, QStringLiteral("c:\\replay.jpg"), 0, 0, 100).ok())
			break;
		saves.push_back(double(save.nsecsElapsed()) / 1e6);
		runFor(100); // a new frame on screen for each save
	}
	engine.StopPreview();
	std::printf("  replayed %s %dx%d fitted to 711x668 at 30/s: %.1f %% of a core (GUI thread %.1f %%), %.1f frames/s painted, "
				"arrival to paint %.1f ms (95th percentile %.1f ms), save colour JPEG at full size %.1f ms\n"
				"    by thread: %s\n",
		formatName, size.width(), size.height(), 100 * process / wall, 100 * gui / wall, painted / wall,
		percentile(delays, 0.5), percentile(delays, 0.95), saves.empty() ? -1.0 : median(saves), perThread.c_str());
}

} // namespace

int main(int argc, char** argv)
{
	if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
		qputenv("QT_QPA_PLATFORM", "offscreen");
	if (argc > 1 && QByteArray(argv[1]) == "--first-frame")
		return firstFrameChild(argc, argv);

	QApplication app(argc, argv);
	std::printf("stand-in capture control figures (platform %s)\n", qPrintable(QGuiApplication::platformName()));

	std::vector<double> starts;
	for (int i = 0; i < 5; ++i)
		starts.push_back(startToFirstFrameMs(QCoreApplication::applicationFilePath()));
	std::printf("  start to first live frame on screen: %.0f ms (median of 5; min %.0f, max %.0f)\n", median(starts),
		*std::min_element(starts.begin(), starts.end()), *std::max_element(starts.begin(), starts.end()));

	QTemporaryDir drive;
	qputenv("ORVIK_DRIVE_C", drive.path().toUtf8());
	std::vector<std::unique_ptr<standin::FrameSource>> sources;
	sources.push_back(std::make_unique<standin::SyntheticSource>(QStringLiteral("paced"), standin::SyntheticScene::Kind::Document, 30, alwaysMoving()));
	sources.push_back(std::make_unique<standin::SyntheticSource>(QStringLiteral("unpaced"), standin::SyntheticScene::Kind::Document, 1000, alwaysMoving()));
	standin::TesselEngine engine(std::move(sources));
	engine.view()->resize(1280, 720);
	engine.SetVideoSizeMode(1);
	engine.view()->show();
	engine.SetResolution(1280, 720);
	engine.StartPreview(0);
	std::printf("  synthetic preview 1280x720 at camera pace (30/s): %.1f frames/s painted\n", paintedPerSecond(engine, 3000));
	engine.StartPreview(1);
	std::printf("  synthetic preview 1280x720 unpaced: %.1f frames/s painted\n", paintedPerSecond(engine, 3000));
	engine.StopPreview();

	for (const bool moving : {false, true}) {
		previewCpu({1280, 720}, moving);
		previewCpu({2592, 1944}, moving);
	}

	for (const auto format : {standin::PixelFormat::Mjpeg, standin::PixelFormat::Yuyv}) {
		replayedStream(format, {1280, 720});
		replayedStream(format, {2592, 1944});
	}

	standin::SyntheticScene scene(standin::SyntheticScene::Kind::Document);
	QElapsedTimer renderClock;
	renderClock.start();
	int rendered = 0;
	while (renderClock.elapsed() < 2000) {
		scene.render({1280, 720}, 4.6 + std::fmod(rendered * 0.01, 1.3)); // mid-move: every frame differs
		++rendered;
	}
	std::printf("  synthetic scene rendering alone 1280x720: %.1f frames/s\n", rendered * 1000.0 / double(renderClock.elapsed()));

	struct Save {
		const char* what;
		int mode;
		const char* file;
	};
	for (const Save& s : {Save{"colour JPEG", 2, "c:\\bench.jpg"}, Save{"grey JPEG", 1, "c:\\bench-grey.jpg"},
			 Save{"black-and-white TIFF", 0, "c:\\bench.tif"}}) {
		std::vector<double> times;
		for (int i = 0; i < 15; ++i) {
			QElapsedTimer clock;
			clock.start();
			if (!engine.SaveImage(s.mode, QString::fromLatin1(s.file), 0, 0, 100).ok())
				return 1;
			times.push_back(double(clock.nsecsElapsed()) / 1e6);
		}
		std::printf("  save %s 1280x720: %.1f ms (median of 15)\n", s.what, median(times));
	}
	std::vector<double> flagged;
	for (int i = 0; i < 5; ++i) {
		QElapsedTimer clock;
		clock.start();
		engine.SaveImage(2, QStringLiteral("c:\\bench-fixed.jpg"), 1, 1, 100);
		flagged.push_back(double(clock.nsecsElapsed()) / 1e6);
	}
	std::printf("  save colour JPEG 1280x720 with deskew and crop: %.1f ms (median of 5)\n", median(flagged));
	return 0;
}
