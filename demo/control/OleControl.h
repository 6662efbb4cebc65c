#pragma once
// TOleControl: a widget that hosts one control of the component layer.
//
// Life of the hosted control: a derived binding calls CreateControl() from its
// constructor, which learns the ControlDescription through InitControlData() and creates
// the control by class id. The first request for the automation object (OleObject())
// activates it: the kept ControlData block is loaded into it and the host's event sink is
// connected. When the widget is shown the control is placed inside it. The destructor
// disconnects and closes the control without saving its state, then releases it.

#include "kitcom/Control.h"

#include <QByteArray>
#include <QWidget>

#include <exception>
#include <functional>

// Which of the control's stock properties the host keeps in step with its own.
enum ControlFlag : std::uint32_t {
	cfBackColor = 0x01, // dispatch id -501 follows the widget's background colour
	cfForeColor = 0x02,
	cfFont = 0x04,      // -512 follows the widget's font
	cfEnabled = 0x08,   // -514 follows the widget's enabled state
	cfCaption = 0x10,   // -518 follows the component name (objectName)
	cfText = 0x20,
};

// Receives one event of the control: the arguments as the control passed them.
using EventSlot = std::function<void(kitcom::DISPPARAMS& params)>;

struct ControlDescription {
	std::uint32_t version;              // 401: firstEventSlot is present
	kitcom::CLSID classId;
	kitcom::IID eventIid;               // the control's event interface (dispatch only)
	std::uint32_t eventCount;
	const kitcom::DISPID* eventDispids; // the i-th id fires the i-th slot
	std::uint32_t flags;                // ControlFlag bits
	std::uint32_t fontCount;
	const kitcom::DISPID* fontIds;
	std::uint32_t pictureCount;
	const kitcom::DISPID* pictureIds;
	EventSlot* firstEventSlot;          // eventCount consecutive slots of the binding
};

class TOleControl : public QWidget {
	Q_OBJECT
	// The control's persisted state as the form file keeps it (base64 text).
	Q_PROPERTY(QString ControlData READ controlDataText WRITE setControlDataText)

public:
	~TOleControl() override;

	// The control's automation object; activates the control on first use.
	kitcom::IDispatch* OleObject();
	// The control object itself (for tests and tools); nullptr if creation failed.
	kitcom::IUnknown* ControlUnknown() const { return unknown_.get(); }
	bool isActivated() const { return activated_; }

	const QByteArray& controlData() const { return controlData_; }
	void setControlData(const QByteArray& block) { controlData_ = block; }
	QString controlDataText() const { return QString::fromLatin1(controlData_.toBase64()); }
	void setControlDataText(const QString& text) { controlData_ = QByteArray::fromBase64(text.toLatin1()); }

	// Where errors go that arise in widget events (activation while showing) and that no
	// handler's guard can see. The application installs its error box here.
	static void setErrorReporter(std::function<void(std::exception_ptr)> reporter);

protected:
	explicit TOleControl(QWidget* parent);

	// The binding's description of its control; the slots it names must outlive the host.
	virtual const ControlDescription& InitControlData() = 0;
	// Creates the control; raises EOleSysError when it is not registered or refuses.
	void CreateControl();

	// Properties through the automation object; failures raise EOleException.
	std::int32_t GetIntegerProp(kitcom::DISPID id);
	void SetIntegerProp(kitcom::DISPID id, std::int32_t value);
	bool GetWordBoolProp(kitcom::DISPID id);
	void SetWordBoolProp(kitcom::DISPID id, bool value);
	QString GetWideStringProp(kitcom::DISPID id);
	void SetWideStringProp(kitcom::DISPID id, const QString& value);

	void showEvent(QShowEvent* event) override;
	void resizeEvent(QResizeEvent* event) override;
	void changeEvent(QEvent* event) override;

private:
	class EventSink;

	void activate();
	void invokeGet(kitcom::DISPID id, kitcom::VARIANT& value);
	void invokePut(kitcom::DISPID id, kitcom::VARIANT& value);
	void pushStockProperty(kitcom::DISPID id);
	void fireEvent(kitcom::DISPID id, kitcom::DISPPARAMS& params);

	const ControlDescription* description_ = nullptr;
	kitcom::ComPtr<kitcom::IUnknown> unknown_;
	kitcom::ComPtr<kitcom::IHostedControl> hosted_;
	kitcom::ComPtr<kitcom::IDispatch> dispatch_;
	EventSink* sink_ = nullptr;
	QByteArray controlData_;
	bool activated_ = false;
	bool inPlace_ = false;
};
