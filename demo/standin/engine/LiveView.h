#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QRect>
#include <QTimer>
#include <QWidget>

namespace standin {

// Shows the live picture, fitted to the area or at its own size, and lets the user drag a
// selection frame over it while framing is on. The selection is kept in picture pixels.
// Along the top it names the camera (and marks a simulated one); short notices fade out at
// the bottom; with no picture, a message takes the middle.
class LiveView final : public QWidget {
	Q_OBJECT
public:
	explicit LiveView(QWidget* parent = nullptr);

	// The picture of pictureSize, as shown: cut down to the size it is drawn at (stretched
	// when the view has changed size since). arrivedNs is when the camera handed the frame over
	// (steadyNanoseconds()).
	void setFrame(QSize pictureSize, const QImage& shown, qint64 arrivedNs = 0);
	// When the camera handed over the frame on screen; 0 when unknown.
	qint64 frameArrivedNs() const { return arrivedNs_; }
	void clearFrame();
	bool hasPicture() const { return !pictureSize_.isEmpty(); }
	// The whole picture's size, which the selection is measured in.
	QSize pictureSize() const { return pictureSize_; }
	QImage shownImage() const { return shown_; }
	void setFitToArea(bool fit);
	bool fitToArea() const { return fit_; }
	void setPictureVisible(bool visible);
	bool pictureVisible() const { return pictureVisible_; }
	void setFraming(bool on);
	QRect selection() const { return selection_; }
	void setSelection(const QRect& selection);

	// The camera's name along the top, with the simulated mark and whether it is live.
	void setCamera(const QString& name, bool simulated, bool live);
	QString cameraText() const;
	bool simulatedMark() const { return simulated_ && !camera_.isEmpty(); }
	// Shown in the middle while there is no picture; empty for the usual text.
	void setMessage(const QString& message);
	QString message() const { return message_; }
	// A notice that stays a few seconds and fades; the latest few are stacked.
	void showNotice(const QString& text);
	QStringList notices() const;

	// Where the picture lies in the widget; empty when nothing is shown.
	QRect pictureArea() const;

	QSize sizeHint() const override { return {640, 480}; }

	static constexpr int kNoticeMs = 4000;

Q_SIGNALS:
	// A frame has been painted on screen.
	void framePainted();
	void selectionChanged(const QRect& selection);

protected:
	void paintEvent(QPaintEvent* event) override;
	void mousePressEvent(QMouseEvent* event) override;
	void mouseMoveEvent(QMouseEvent* event) override;
	void mouseReleaseEvent(QMouseEvent* event) override;

private:
	struct Notice {
		QString text;
		qint64 shownAt;
	};

	QPoint toPicture(const QPoint& widgetPoint) const;
	void paintOverlay(QPainter& p);
	void expireNotices();

	QSize pictureSize_;
	QImage shown_;
	qint64 arrivedNs_ = 0;
	bool fit_ = true;
	bool pictureVisible_ = true;
	bool framing_ = false;
	bool dragging_ = false;
	QPoint dragStart_;
	QRect selection_;
	QString camera_;
	bool simulated_ = false;
	bool live_ = false;
	QString message_;
	QList<Notice> notices_;
	QElapsedTimer clock_;
	QTimer fade_;
};

} // namespace standin
