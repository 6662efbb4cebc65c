#include "SettingsDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QSpinBox>

namespace standin {

SettingsDialog::SettingsDialog(QSize resolution, int jpegQuality, QWidget* parent)
	: QDialog(parent), sizes_(new QComboBox(this)), quality_(new QSpinBox(this))
{
	setWindowTitle(tr("Capture settings"));
	const QList<QSize> offered{{640, 480}, {800, 600}, {1280, 720}, {1600, 1200}, {1920, 1080}, {2592, 1944}};
	for (const QSize& s : offered)
		sizes_->addItem(QStringLiteral("%1x%2").arg(s.width()).arg(s.height()), s);
	int current = sizes_->findData(resolution);
	if (current < 0) {
		sizes_->addItem(QStringLiteral("%1x%2").arg(resolution.width()).arg(resolution.height()), resolution);
		current = sizes_->count() - 1;
	}
	sizes_->setCurrentIndex(current);
	quality_->setRange(1, 100);
	quality_->setValue(jpegQuality);

	auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
	connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
	connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
	auto* form = new QFormLayout(this);
	form->addRow(tr("Resolution"), sizes_);
	form->addRow(tr("JPEG quality"), quality_);
	form->addRow(buttons);
}

QSize SettingsDialog::resolution() const
{
	return sizes_->currentData().toSize();
}

int SettingsDialog::jpegQuality() const
{
	return quality_->value();
}

} // namespace standin
