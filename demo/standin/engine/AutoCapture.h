#pragma once

#include <QImage>

namespace standin {

// Decides when to take a picture by itself: once the scene has moved (or capture was just
// switched on) and has then held still for a number of frames, so that each document laid
// under the camera is taken once, after the hand has left it.
class MotionTrigger {
public:
	static constexpr int kStillFrames = 10;
	static constexpr double kMovingLevel = 1.5; // mean grey-level change of a thumbnail

	// True when this frame should be taken.
	bool feed(const QImage& frame);
	void reset();

private:
	QImage last_;
	int stillFrames_ = 0;
	bool armed_ = true;
};

} // namespace standin
