#pragma once
// Closes every message box the window opens, so that no test blocks, and records what
// each box showed.

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <vector>

struct SeenBox {
	QString title;
	QString text;
	QMessageBox::Icon icon;
	int buttons;
	bool okButton;
	std::size_t callsBefore; // control calls recorded when the box appeared
	bool centred;            // centred on the screen, not on the window
};

class BoxWatcher : public QObject {
	Q_OBJECT

public:
	// callCount tells how many control calls have happened so far; a box is closed once it
	// has been open for closeAfterMs.
	explicit BoxWatcher(std::function<std::size_t()> callCount = {}, int closeAfterMs = 0);
	~BoxWatcher() override;

	std::vector<SeenBox> boxes;
	std::vector<QString> texts() const;

private:
	void poll();

	QTimer timer_;
	std::function<std::size_t()> callCount_;
	int closeAfterMs_;
	QMessageBox* current_ = nullptr;
	QElapsedTimer openFor_;
};
