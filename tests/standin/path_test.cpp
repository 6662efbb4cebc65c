#include "DrivePath.h"

#include <gtest/gtest.h>

using standin::Fault;
using standin::resolveDrivePath;

TEST(DrivePath, MapsDriveNamesUnderTheRootAndRefusesEscapes)
{
	const QString root = QStringLiteral("/srv/drive_c");
	struct Case {
		const char* name;
		const char16_t* input;
		const char16_t* expected; // nullptr: refused
	};
	const Case cases[] = {
		{"backslashes", u"c:\\黑白.tif", u"/srv/drive_c/黑白.tif"},
		{"upper case and slashes", u"C:/scans/a.jpg", u"/srv/drive_c/scans/a.jpg"},
		{"other drive letter", u"d:\\x.jpg", u"/srv/drive_c/x.jpg"},
		{"no separator after colon", u"c:x.jpg", u"/srv/drive_c/x.jpg"},
		{"dot-dot that stays inside", u"c:\\a\\..\\b.jpg", u"/srv/drive_c/b.jpg"},
		{"repeated separators", u"c:\\\\a\\.\\b.jpg", u"/srv/drive_c/a/b.jpg"},
		{"plain local path kept", u"/tmp/x.jpg", u"/tmp/x.jpg"},
		{"relative path kept", u"x.jpg", u"x.jpg"},
		{"escape from the root", u"c:\\..\\etc\\passwd", nullptr},
		{"escape after descending", u"c:\\a\\..\\..\\x.jpg", nullptr},
		{"the drive itself", u"c:\\", nullptr},
		{"empty", u"", nullptr},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		const auto resolved = resolveDrivePath(QString::fromUtf16(c.input), root);
		if (c.expected) {
			ASSERT_TRUE(resolved.ok()) << resolved.status.message.toStdString();
			EXPECT_EQ(resolved.value, QString::fromUtf16(c.expected));
		} else {
			EXPECT_EQ(resolved.status.fault, Fault::InvalidArgument);
			EXPECT_FALSE(resolved.status.message.isEmpty());
		}
	}
}

TEST(DrivePath, RootComesFromTheEnvironmentOrTheDataFolder)
{
	qputenv("ORVIK_DRIVE_C", "/srv/c/");
	EXPECT_EQ(standin::driveRoot(), QStringLiteral("/srv/c"));
	qunsetenv("ORVIK_DRIVE_C");
	qputenv("XDG_DATA_HOME", "/home/u/data");
	EXPECT_EQ(standin::driveRoot(), QStringLiteral("/home/u/data/orvik/drive_c"));
	qunsetenv("XDG_DATA_HOME");
	EXPECT_TRUE(standin::driveRoot().endsWith(QStringLiteral("/.local/share/orvik/drive_c")));
}
