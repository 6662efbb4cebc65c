#pragma once
// Closes every message box the window opens, so that no test blocks, and records what
// each box showed.

#include <QMessageBox>
#include <QObject>
#include <QString>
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
};

class BoxWatcher : public QObject {
	Q_OBJECT

public:
	// callCount tells how many control calls have happened so far.
	explicit BoxWatcher(std::function<std::size_t()> callCount = {});
	~BoxWatcher() override;

	std::vector<SeenBox> boxes;
	std::vector<QString> texts() const;

private:
	void poll();

	QTimer timer_;
	std::function<std::size_t()> callCount_;
};
