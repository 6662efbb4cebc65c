#include "kitcom/Control.h"
#include "kitcom/Tessel.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kitcom;

namespace {

// A BSTR that frees itself.
struct Text {
	explicit Text(const char16_t* s) : b(SysAllocString(s)) {}
	Text() = default;
	~Text() { SysFreeString(b); }
	Text(const Text&) = delete;
	Text& operator=(const Text&) = delete;
	std::u16string str() const { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }
	BSTR b = nullptr;
};

std::u16string takeErrorDescription()
{
	IErrorInfo* info = nullptr;
	if (GetErrorInfo(0, &info) != S_OK || !info)
		return {};
	Text description;
	info->GetDescription(&description.b);
	info->Release();
	return description.str();
}

// Records the events the control fires.
class Sink final : public IDispatch {
public:
	HRESULT QueryInterface(const IID& iid, void** object) override
	{
		if (iid == IID_IUnknown || iid == IID_IDispatch) {
			*object = this;
			return S_OK;
		}
		*object = nullptr;
		return E_NOINTERFACE;
	}
	std::uint32_t AddRef() override { return ++refs; }
	std::uint32_t Release() override { return --refs; }
	HRESULT GetTypeInfoCount(std::uint32_t* count) override { *count = 0; return S_OK; }
	HRESULT GetTypeInfo(std::uint32_t, std::uint32_t, ITypeInfo**) override { return E_NOTIMPL; }
	HRESULT GetIDsOfNames(const IID&, OLECHAR**, std::uint32_t, std::uint32_t, DISPID*) override { return E_NOTIMPL; }
	HRESULT Invoke(DISPID id, const IID&, std::uint32_t, std::uint16_t, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
	               std::uint32_t*) override
	{
		events.push_back(id);
		if (id == kEventKeyPress && params && params->cArgs == 1 && params->rgvarg[0].vt == (VT_I2 | VT_BYREF))
			key = *params->rgvarg[0].piVal;
		return S_OK;
	}
	bool saw(DISPID id) const { return std::find(events.begin(), events.end(), id) != events.end(); }

	std::uint32_t refs = 1;
	std::vector<DISPID> events;
	std::int16_t key = 0;
};

class Component : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(drive_.isValid());
		qputenv("ORVIK_DRIVE_C", drive_.path().toUtf8());
		qputenv("ORVIK_COMPONENTS", STANDIN_REGISTRY);
		qputenv("ORVIK_CAMERA", "synthetic");
		ASSERT_TRUE(Succeeded(CoInitialize(nullptr)));
		ASSERT_EQ(CoCreateInstance(&CLSID_Tessel, nullptr, CLSCTX_INPROC_SERVER, &IID_IUnknown, unknown_.putVoid()), S_OK);
		ASSERT_EQ(unknown_.queryInterface(IID_ITessel, tessel_), S_OK);
		ASSERT_EQ(unknown_.queryInterface(IID_IHostedControl, hosted_), S_OK);
	}
	void TearDown() override
	{
		if (hosted_)
			hosted_->Close();
		tessel_.reset();
		hosted_.reset();
		unknown_.reset();
		CoUninitialize();
		qunsetenv("ORVIK_DRIVE_C");
	}

	QTemporaryDir drive_;
	ComPtr<IUnknown> unknown_;
	ComPtr<ITessel> tessel_;
	ComPtr<IHostedControl> hosted_;
};

} // namespace

TEST_F(Component, OperationsDoTheirWorkThroughTheInterface)
{
	std::int32_t result = -1;
	ASSERT_EQ(tessel_->StartPreview(0, &result), S_OK);
	EXPECT_EQ(result, 0);
	Text file(u"c:\\彩色.jpg");
	ASSERT_EQ(tessel_->SaveImage(2, file.b, 0, 0, 100, &result), S_OK);
	EXPECT_EQ(QImage(drive_.filePath(QStringLiteral("彩色.jpg"))).size(), QSize(1280, 720));

	Text resolution, barcode, version, camera;
	ASSERT_EQ(tessel_->GetResolution(&resolution.b), S_OK);
	EXPECT_EQ(resolution.str(), u"1280x720");
	ASSERT_EQ(tessel_->GetBarcode(&barcode.b), S_OK);
	EXPECT_EQ(barcode.str(), u"6920261216");
	ASSERT_EQ(tessel_->GetControlVersion(&version.b), S_OK);
	EXPECT_FALSE(version.str().empty());
	Text secondary(u"1");
	ASSERT_EQ(tessel_->OpenCamera(secondary.b, &camera.b), S_OK);
	EXPECT_EQ(camera.str(), u"Synthetic card camera");

	ASSERT_EQ(tessel_->SetJpegQuality(50), S_OK);
	ASSERT_EQ(tessel_->GetJpegQuality(&result), S_OK);
	EXPECT_EQ(result, 50);
	std::vector<std::uint8_t> buffer(10485760);
	ASSERT_EQ(tessel_->SaveImageToBuffer(0, buffer.data(), std::int32_t(buffer.size()), 0, 0, 100, &result), S_OK);
	EXPECT_EQ(QImage::fromData(buffer.data(), result, "tiff").depth(), 1);
}

TEST_F(Component, FailuresAreHresultsWithTheControlsDescription)
{
	std::int32_t result = 0;
	Text jpg(u"c:\\x.jpg"), missing(u"c:\\1.jpg;c:\\2.jpg"), pdf(u"c:\\ok.pdf"), escaping(u"c:\\..\\x.jpg");
	EXPECT_EQ(tessel_->SaveImage(2, jpg.b, 0, 0, 100, &result), hresult(0x80070015));
	EXPECT_NE(takeErrorDescription().find(u"start the live picture"), std::u16string::npos);

	ASSERT_EQ(tessel_->StartPreview(0, &result), S_OK);
	struct Case {
		const char* name;
		std::function<HRESULT()> call;
		HRESULT expected;
		std::u16string mentions;
	};
	std::vector<std::uint8_t> small(64);
	const Case cases[] = {
		{"missing picture", [&] { return tessel_->MergePdf(missing.b, pdf.b, &result); }, E_FILE_NOT_FOUND, u"c:\\1.jpg"},
		{"path leaves the drive", [&] { return tessel_->SaveImage(2, escaping.b, 0, 0, 100, &result); }, E_INVALIDARG, u"outside"},
		{"buffer too small", [&] { return tessel_->SaveImageToBuffer(2, small.data(), 64, 0, 0, 100, &result); },
			hresult(0x8007007A), u"64"},
		{"quality out of range", [&] { return tessel_->SetJpegQuality(0); }, E_INVALIDARG, u"1 to 100"},
		{"unknown camera", [&] { Text c(u"7"), name; return tessel_->OpenCamera(c.b, &name.b); }, E_FILE_NOT_FOUND, u"7"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(c.call(), c.expected);
		const std::u16string description = takeErrorDescription();
		EXPECT_NE(description.find(c.mentions), std::u16string::npos) << QString::fromStdU16String(description).toStdString();
	}
	EXPECT_FALSE(QFile::exists(drive_.filePath(QStringLiteral("ok.pdf"))));
	EXPECT_EQ(tessel_->Reserved049(), E_NOTIMPL);
	EXPECT_EQ(tessel_->Reserved163(), E_NOTIMPL);
}

TEST_F(Component, HostingShowsThePictureAndFiresTheEvents)
{
	Sink sink;
	ASSERT_EQ(hosted_->Load(nullptr, 0), S_OK);
	ASSERT_EQ(hosted_->Advise(DIID_ITesselEvents, &sink), S_OK);
	QWidget host;
	host.resize(711, 668);
	host.show();
	ASSERT_EQ(hosted_->DoVerbInPlace(&host, 0, 0, 711, 668), S_OK);
	QWidget* view = host.findChild<QWidget*>();
	ASSERT_NE(view, nullptr);
	EXPECT_EQ(view->geometry(), QRect(0, 0, 711, 668));
	ASSERT_EQ(hosted_->SetObjectRects(0, 0, 500, 400), S_OK);
	EXPECT_EQ(view->size(), QSize(500, 400));

	std::int32_t result = 0;
	ASSERT_EQ(tessel_->StartPreview(0, &result), S_OK);
	QTest::mouseClick(view, Qt::LeftButton);
	QTest::keyClick(view, Qt::Key_A);
	for (int i = 0; i < 100 && !sink.saw(kEventPaint); ++i)
		QTest::qWait(50);
	for (DISPID id : {kEventCreate, kEventActivate, kEventPaint, kEventClick, kEventKeyPress}) {
		SCOPED_TRACE(id);
		EXPECT_TRUE(sink.saw(id));
	}
	EXPECT_EQ(sink.key, 'a');

	ASSERT_EQ(hosted_->Close(), S_OK);
	EXPECT_TRUE(sink.saw(kEventDeactivate));
	EXPECT_TRUE(sink.saw(kEventDestroy));
	EXPECT_EQ(host.findChild<QWidget*>(), nullptr); // the control took its widget away
	EXPECT_EQ(sink.refs, 1u);                       // and let go of the sink
	hosted_.reset();
}

TEST_F(Component, PropertiesKeepWhatTheHostPuts)
{
	ComPtr<IDispatch> dispatch;
	ASSERT_EQ(unknown_.queryInterface(IID_IDispatch, dispatch), S_OK);
	VARIANT value;
	value.vt = VT_I4;
	value.lVal = 0x00112233;
	DISPID named = DISPID_PROPERTYPUT;
	DISPPARAMS put{&value, &named, 1, 1};
	ASSERT_EQ(dispatch->Invoke(kPropBackColor, IID{}, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr), S_OK);
	DISPPARAMS none;
	VARIANT got;
	ASSERT_EQ(dispatch->Invoke(kPropBackColor, IID{}, 0, DISPATCH_PROPERTYGET, &none, &got, nullptr, nullptr), S_OK);
	EXPECT_EQ(got.vt, VT_I4);
	EXPECT_EQ(got.lVal, 0x00112233);
	ASSERT_EQ(dispatch->Invoke(kPropCaption, IID{}, 0, DISPATCH_PROPERTYGET, &none, &got, nullptr, nullptr), S_OK);
	EXPECT_EQ(got.vt, VT_BSTR);
	VariantClear(&got);
	EXPECT_EQ(dispatch->Invoke(999, IID{}, 0, DISPATCH_PROPERTYGET, &none, &got, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
	value.vt = VT_BSTR;
	value.bstrVal = nullptr;
	EXPECT_EQ(dispatch->Invoke(kPropBackColor, IID{}, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr),
		DISP_E_TYPEMISMATCH);
}
