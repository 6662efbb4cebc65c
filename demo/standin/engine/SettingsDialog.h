#pragma once

#include <QDialog>
#include <QSize>

class QComboBox;
class QSpinBox;

namespace standin {

// The control's small settings dialog: picture size and JPEG quality.
class SettingsDialog final : public QDialog {
	Q_OBJECT
public:
	SettingsDialog(QSize resolution, int jpegQuality, QWidget* parent = nullptr);

	QSize resolution() const;
	int jpegQuality() const;

private:
	QComboBox* sizes_;
	QSpinBox* quality_;
};

} // namespace standin
