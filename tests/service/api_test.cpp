// The HTTP interface without sockets: who is let in, what each route answers, what is logged.
#include "core/api.h"
#include "kit/base64.h"
#include "core/service_settings.h"
#include "fake_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

namespace {

using namespace idreaderd;
using idreaderd::test::FakeLibrary;

// The Host values that get in end in this port. 8766, or no port at all, gets a 403 below.
constexpr int kPort = 8765;
constexpr const char* kListed = "http://127.0.0.1:8780";

// Calls Api::handle directly, so a test gets its Response back as a return value. Member order
// matters: api_ comes last because its constructor takes library_, queues_ and log_, and lines_
// comes before log_, whose sink appends to it. Reordering them would hand out members that are not
// built yet.
class ApiTest : public ::testing::Test {
protected:
	ApiTest() : api_(Options(), library_, queues_, log_)
	{
		library_.attach(1, true);
		library_.attach(1001, false);
		// The fields are port, whether it is USB, and path. Port 2 is listed but not attached, so
		// it gives the case of a reader that is known and silent.
		library_.listed = {{1, false, "/dev/pts/7"}, {2, false, "/dev/pts/8"}, {1001, true, "/run/r/a.sock"},
		                   {0, true, "/run/r/z.sock"}};
	}

	// Before the members the jobs use go.
	~ApiTest() override { queues_.stop(); }

	// Static because it runs inside the constructor's initialiser list. The two serial readers
	// match the serial entries in library_.listed, so configuration and library agree on ports 1
	// and 2.
	static ApiOptions Options()
	{
		ApiOptions options;
		options.port = kPort;
		options.origins = {kListed, "https://counter.example.org"};
		options.serialReaders = {{1, false, "/dev/pts/7"}, {2, false, "/dev/pts/8"}};
		return options;
	}

	// The defaults make a request that is let in, so a test names only what it changes. Passing
	// std::nullopt leaves that header out, which is a different case from an empty value. The last
	// field, false here, is the private network question that the preflight test sets to true.
	Response call(const std::string& method, const std::string& target, std::optional<std::string> origin = kListed,
	              std::optional<std::string> host = "127.0.0.1:8765")
	{
		return api_.handle(Request{method, target, host, origin, false});
	}

	FakeLibrary library_;
	PortGate gate_;
	RequestQueues queues_{gate_, 16};
	std::vector<std::string> lines_;
	ServiceLog log_{[this](const std::string& line) { lines_.push_back(line); }};
	Api api_;
};

// Each row differs from an admitted request in its origin or its host, not both, so a wrong status
// points at one check.
TEST_F(ApiTest, OnlyListedOriginsOnTheServiceHostReachAReader)
{
	struct Row {
		const char* name;
		std::optional<std::string> origin;
		std::optional<std::string> host;
		int status;
	};
	const Row rows[] = {
	    {"listed origin, IPv4 host", std::string(kListed), std::string("127.0.0.1:8765"), 200},
	    {"listed origin, IPv6 host", std::string(kListed), std::string("[::1]:8765"), 200},
	    {"listed origin, localhost", std::string(kListed), std::string("LocalHost:8765"), 200},
	    {"second listed origin", std::string("https://counter.example.org"), std::string("127.0.0.1:8765"), 200},
	    {"listed origin in other case", std::string("HTTP://127.0.0.1:8780"), std::string("127.0.0.1:8765"), 200},
	    {"unlisted origin", std::string("https://evil.example"), std::string("127.0.0.1:8765"), 403},
	    {"listed host, other port", std::string("http://127.0.0.1:8781"), std::string("127.0.0.1:8765"), 403},
	    {"scheme differs", std::string("https://127.0.0.1:8780"), std::string("127.0.0.1:8765"), 403},
	    {"origin null", std::string("null"), std::string("127.0.0.1:8765"), 403},
	    {"origin with a suffix", std::string("http://127.0.0.1:8780.evil.example"), std::string("127.0.0.1:8765"), 403},
	    {"no origin", std::nullopt, std::string("127.0.0.1:8765"), 403},
	    {"rebound name as host", std::string(kListed), std::string("evil.example:8765"), 403},
	    {"host without port", std::string(kListed), std::string("127.0.0.1"), 403},
	    {"host with other port", std::string(kListed), std::string("127.0.0.1:8766"), 403},
	    {"localhost lookalike", std::string(kListed), std::string("localhost.evil.example:8765"), 403},
	    {"LAN address as host", std::string(kListed), std::string("192.168.1.4:8765"), 403},
	    {"no host", std::string(kListed), std::nullopt, 403},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.name);
		// The library keeps its calls from earlier rows, so a refused row is judged by whether the
		// count grew, not by the list being empty.
		const int before = static_cast<int>(library_.calls().size());
		const Response response = call("POST", "/v1/readers/1/card", row.origin, row.host);
		EXPECT_EQ(response.status, row.status);
		if (row.status == 403) {
			EXPECT_EQ(static_cast<int>(library_.calls().size()), before) << "a refused request touched a reader";
			EXPECT_FALSE(response.header("Access-Control-Allow-Origin"));
			// Refusals carry a negative code, which keeps them apart from the library's own
			// results, such as 2 or 96 further down.
			EXPECT_NE(response.body.find("\"code\":-"), std::string::npos) << response.body;
			EXPECT_TRUE(response.close) << "a refusal ends its connection";
		} else {
			// The listed value, never the one sent.
			EXPECT_EQ(response.header("Access-Control-Allow-Origin"), NormaliseOrigin(*row.origin));
			// The allow header depends on who asked, so a cache must not hand one origin's answer
			// to another.
			EXPECT_EQ(response.header("Vary"), "Origin");
			EXPECT_FALSE(response.close);
		}
	}
	// The refused ones all checked before routing: also preflights and upgrades.
	EXPECT_EQ(call("OPTIONS", "/v1/readers", "https://evil.example").status, 403);
	// admitUpgrade gives back a refusal, so a true value means not admitted. The three refused
	// cases fail on origin, host and path in turn, and the last one passes with the IPv6 host.
	EXPECT_TRUE(api_.admitUpgrade(Request{"GET", "/v1/events", "127.0.0.1:8765", "https://evil.example", false}));
	EXPECT_TRUE(api_.admitUpgrade(Request{"GET", "/v1/events", "evil.example:8765", kListed, false}));
	EXPECT_TRUE(api_.admitUpgrade(Request{"GET", "/v1/readers", "127.0.0.1:8765", kListed, false}));
	EXPECT_FALSE(api_.admitUpgrade(Request{"GET", "/v1/events", "[::1]:8765", kListed, false}));
}

TEST_F(ApiTest, PreflightAnswersListedOriginsWithPrivateNetworkConsent)
{
	// The final true asks for private network access. Consent must appear only when it was asked
	// for and the origin is listed, so the next two requests each take away one of those
	// conditions.
	Response response = api_.handle(Request{"OPTIONS", "/v1/readers/1/card", "127.0.0.1:8765", kListed, true});
	EXPECT_EQ(response.status, 204);
	EXPECT_EQ(response.header("Access-Control-Allow-Origin"), kListed);
	EXPECT_EQ(response.header("Access-Control-Allow-Private-Network"), "true");
	EXPECT_NE(response.header("Access-Control-Allow-Methods")->find("POST"), std::string::npos);
	response = api_.handle(Request{"OPTIONS", "/v1/readers/1/card", "127.0.0.1:8765", kListed, false});
	EXPECT_FALSE(response.header("Access-Control-Allow-Private-Network"));
	response = api_.handle(Request{"OPTIONS", "/v1/readers/1/card", "127.0.0.1:8765", "https://evil.example", true});
	EXPECT_EQ(response.status, 403);
	EXPECT_FALSE(response.header("Access-Control-Allow-Private-Network"));
	// Holds for all three preflights above: even the admitted ones are answered without going to
	// the library, although their target is a card read.
	EXPECT_TRUE(library_.calls().empty());
}

TEST_F(ApiTest, RoutesAndTheirErrors)
{
	struct Row {
		const char* method;
		const char* target;
		int status;
		const char* name;  // error name, or "" for success
	};
	// A known path with the wrong method gives 405, an unknown path 404. Ports 0, 17, 1000 and
	// 1017 are refused while 1 and 1001 answer. "01" must not pass as a second spelling of 1, and
	// 99999999999 does not fit a 32-bit int, so parsing has to fail rather than wrap round to some
	// valid port.
	const Row rows[] = {
	    {"GET", "/v1/readers", 200, ""},
	    {"GET", "/v1/readers?fresh=1", 200, ""},
	    {"GET", "/v1/readers/1/status", 200, ""},
	    {"GET", "/v1/readers/1001/status", 200, ""},
	    {"GET", "/v1/camera/serial", 200, ""},
	    {"POST", "/v1/readers/1/card", 200, ""},
	    {"GET", "/v1/readers/1/card", 405, "method_not_allowed"},
	    {"POST", "/v1/readers", 405, "method_not_allowed"},
	    {"DELETE", "/v1/camera/serial", 405, "method_not_allowed"},
	    {"GET", "/v1/readers/0/status", 404, "no_such_port"},
	    {"GET", "/v1/readers/17/status", 404, "no_such_port"},
	    {"GET", "/v1/readers/1000/status", 404, "no_such_port"},
	    {"GET", "/v1/readers/1017/status", 404, "no_such_port"},
	    {"GET", "/v1/readers/01/status", 404, "no_such_port"},
	    {"GET", "/v1/readers/-1/status", 404, "no_such_port"},
	    {"GET", "/v1/readers/99999999999/status", 404, "no_such_port"},
	    {"GET", "/v1/readers/..%2f..%2fetc/status", 404, "no_such_port"},
	    {"GET", "/v1/readers/1/photo", 404, "not_found"},
	    {"GET", "/v1/events", 426, "upgrade_required"},
	    {"GET", "/", 404, "not_found"},
	    {"GET", "/index.html", 404, "not_found"},
	    {"GET", "/v2/readers", 404, "not_found"},
	    {"GET", "//v1/readers", 404, "not_found"},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(std::string(row.method) + " " + row.target);
		const Response response = call(row.method, row.target);
		EXPECT_EQ(response.status, row.status) << response.body;
		// An empty name marks a success row, where the body must hold no "error" key at all.
		if (*row.name)
			EXPECT_NE(response.body.find(std::string("\"name\":\"") + row.name + "\""), std::string::npos) << response.body;
		else
			EXPECT_EQ(response.body.find("\"error\""), std::string::npos) << response.body;
	}
}

TEST_F(ApiTest, CardReadAnswersTheBlocksAndClosesThePortWhateverHappens)
{
	Response response = call("POST", "/v1/readers/1/card");
	ASSERT_EQ(response.status, 200) << response.body;
	// Rebuilds the expected text block independently: 256 bytes are 128 two-byte units, low byte
	// first. The name has 13 characters, so unit 0 is 'S',0 and units 13 to 127 are a space
	// followed by 0.
	std::vector<unsigned char> text(256, ' ');
	for (std::size_t i = 0; i < 128; ++i) {
		text[2 * i] = i < std::strlen(FakeLibrary::kName) ? static_cast<unsigned char>(FakeLibrary::kName[i]) : ' ';
		text[2 * i + 1] = 0;
	}
	EXPECT_NE(response.body.find("\"text\":\"" + kit::Base64(text) + "\""), std::string::npos);
	EXPECT_NE(response.body.find("\"timings_ms\":{\"queued\":"), std::string::npos);
	// The whole sequence is compared, so an extra open, a skipped step or a close that comes too
	// early fails here.
	EXPECT_EQ(library_.calls(), (std::vector<std::string>{"1 open", "1 find", "1 select", "1 read", "1 close"}));

	struct Row {
		const char* name;
		int open, find, select;  // results; find 0x80 = card taken off
		int status;
		const char* error;
		bool closed;
	};
	// A port that failed to open must not be closed, while a failure after a good open must still
	// close it once. The fake classes 1 as a local code, which ends in 503. 0x80 and 0x81 are
	// module codes with names of their own and give 422, while 0x77 has none and falls back to
	// 502.
	const Row rows[] = {
	    {"no reader", 1, 0x9F, 0x90, 503, "port_open_failed", false},
	    {"no card", 0x90, 0x80, 0x90, 422, "no_card", true},
	    {"select fails", 0x90, 0x9F, 0x81, 422, "select_card_failed", true},
	    {"unlisted module status", 0x90, 0x9F, 0x77, 502, "module_status", true},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.name);
		library_.openResult = row.open;
		// attach also takes a card off: with find at 0x80 the port stays attached but leaves the
		// card set, so startFindCard returns 0x80. All three settings are written for each row, so
		// nothing carries over from the row before.
		library_.attach(2, row.find == 0x9F);
		library_.selectResult = row.select;
		// Closes from earlier rows are still in the list, hence the comparison with a starting
		// count.
		const int closes = library_.count(2, "close");
		response = call("POST", "/v1/readers/2/card");
		EXPECT_EQ(response.status, row.status);
		EXPECT_NE(response.body.find(std::string("\"name\":\"") + row.error + "\""), std::string::npos) << response.body;
		EXPECT_EQ(library_.count(2, "close"), closes + (row.closed ? 1 : 0));
	}
}

TEST_F(ApiTest, ListsAnsweringReadersAndTheCamera)
{
	library_.attach(1003, true);
	Response response = call("GET", "/v1/readers");
	EXPECT_EQ(response.body, "{\"readers\":[{\"port\":1,\"kind\":\"serial\",\"path\":\"/dev/pts/7\",\"sam_id\":\"1-2-3-4-5\"},"
	                         "{\"port\":1001,\"kind\":\"usb\",\"path\":\"/run/r/a.sock\",\"sam_id\":\"1-2-3-4-5\"},"
	                         "{\"port\":1003,\"kind\":\"usb\",\"path\":\"usb:1-3\",\"sam_id\":\"1-2-3-4-5\"}]}");
	// One samid entry shows that port 2 was asked and left out for its answer, rather than passed
	// over.
	EXPECT_EQ(library_.count(2, "samid"), 1) << "a listed port whose reader does not answer is left out";
	EXPECT_EQ(library_.count(1002, "samid") + library_.count(1016, "samid"), 0) << "only the readers listed are asked";
	EXPECT_EQ(library_.count(0, "samid"), 0) << "a reader bound to no slot cannot be asked";

	EXPECT_EQ(call("GET", "/v1/camera/serial").body, "{\"serial\":\"ORV3370A24120001XY7Q\"}");
	// An empty serial makes the fake return -1, which has to come out as 404 and not as an empty
	// serial.
	library_.camera.clear();
	EXPECT_EQ(call("GET", "/v1/camera/serial").status, 404);
	// 0x60 is 96 in decimal. It is a module code, so the reader did answer: the body reports it as
	// not ready and keeps the code. The 2 set below is a local code, meaning no answer came, and
	// turns into a 503 error.
	library_.statusResult = 0x60;
	EXPECT_EQ(call("GET", "/v1/readers/1/status").body, "{\"port\":1,\"ready\":false,\"code\":96}");
	library_.statusResult = 2;
	response = call("GET", "/v1/readers/1/status");
	EXPECT_EQ(response.status, 503);
	EXPECT_NE(response.body.find("\"code\":2,\"name\":\"no_answer\",\"message\":\"text of 2\""), std::string::npos)
	    << "the library's text";
}

TEST_F(ApiTest, LogSaysWhoAskedAndWhatWasDoneButNoCardData)
{
	call("POST", "/v1/readers/1/card");
	call("GET", "/v1/readers/1/status", "HTTP://127.0.0.1:8780");
	// Two served requests give two lines at once, without a flush. Refusals are held back instead,
	// as the next test shows.
	ASSERT_EQ(lines_.size(), 2u);
	EXPECT_EQ(lines_[0], std::string(kListed) + " POST /v1/readers/1/card -> 200");
	EXPECT_EQ(lines_[1], std::string(kListed) + " GET /v1/readers/1/status -> 200") << "the listed origin, not the one sent";
	for (const std::string& line : lines_) {
		// FakeLibrary::kName starts with this word, so a holder's name in plain text is caught
		// here. The check after it catches a piece of the response body, where the name is in
		// Base64.
		EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
		EXPECT_EQ(line.find("\"text\""), std::string::npos) << line;
	}
}

TEST_F(ApiTest, RefusalsAreSummarisedPerOriginAndKindAndCannotForgeEntries)
{
	for (int i = 0; i < 500; ++i)
		call("GET", "/v1/readers/1/status", "https://evil.example");
	// The origin is listed, so this fails on its route. Its summary line names origin and kind but
	// not the target, so the line break in the target has no way into the log.
	call("GET", "/v1/readers/1/status\r\nforged line");
	call("GET", "/v1/readers/1/status", std::string("http://x\r\nidreaderd: ") + kListed + " POST /v1/readers/1/card -> 200");
	call("GET", "/v1/readers/1/status", std::string(kListed) + " POST /v1/readers/1/card -> 200");
	call("GET", "/v1/readers/1/status", std::nullopt);
	EXPECT_TRUE(lines_.empty()) << lines_.front();
	log_.flush();
	// Sorting frees the test from the order in which summaries are written. The longer value comes
	// first because a space (0x20) sorts before the closing quote (0x22).
	std::sort(lines_.begin(), lines_.end());
	EXPECT_EQ(lines_, (std::vector<std::string>{
	                      "refused 1 request(s) from \"http://127.0.0.1:8780 POST /v1/readers/1/card -> 200\": origin_not_allowed",
	                      "refused 1 request(s) from \"http://127.0.0.1:8780\": not_found",
	                      "refused 1 request(s) from \"http://x\\x0D\\x0Aidreaderd: http://127.0.0.1:8780 POST /v1/readers/\"...: "
	                      "origin_not_allowed",
	                      "refused 1 request(s) from no origin: origin_not_allowed",
	                      "refused 500 request(s) from \"https://evil.example\": origin_not_allowed",
	                  }));
	lines_.clear();
	log_.flush();
	EXPECT_TRUE(lines_.empty()) << "counts start again after a summary";
}

TEST(ServiceLog, KeepsItsCountsBoundedAndItsFileUnderTheCap)
{
	std::vector<std::string> lines;
	// The 4 limits how many origins are counted separately. Of 100 different ones, 4 get a line
	// each and the other 96 share one, so memory stays bounded however many origins turn up. With
	// the plain line that makes 6.
	ServiceLog log([&](const std::string& line) { lines.push_back(line); }, 4);
	for (int i = 0; i < 100; ++i)
		log.refused("https://" + std::to_string(i) + ".example", "origin_not_allowed");
	// Control characters become '?', so one call cannot produce two log lines.
	log.line("tab\there\nand a break");
	log.flush();
	ASSERT_EQ(lines.size(), 6u);
	EXPECT_EQ(lines[0], "tab?here?and a break");
	EXPECT_EQ(lines[5], "refused 96 request(s) from further origins");

	const std::string path = ::testing::TempDir() + "/idreaderd-log-test.log";
	// Files left by a run that broke off could otherwise distort the sizes checked below.
	std::filesystem::remove(path);
	std::filesystem::remove(path + ".1");
	{
		// Closed before the files go: Windows removes no open file.
		auto writer = RotatingFileWriter(path, 1000);
		// A line takes 71 bytes: a 20-character time, a space, 49 letters and a newline. Fourteen
		// make 994 and a fifteenth would pass 1000, so the 100 lines force several rotations.
		for (int i = 0; i < 100; ++i)
			writer(std::string(49, static_cast<char>('a' + i % 26)));
	}
	EXPECT_LE(std::filesystem::file_size(path), 1000u);
	EXPECT_LE(std::filesystem::file_size(path + ".1"), 1000u);
	// The lower bound catches a writer that rotates too early: a full file should hold about 994
	// bytes.
	EXPECT_GT(std::filesystem::file_size(path + ".1"), 900u);
	{
		std::ifstream file(path);
		std::string first;
		std::getline(file, first);
		EXPECT_TRUE(std::regex_match(first, std::regex("20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]Z [a-z]{49}")))
		    << "each line after its UTC time: " << first;
	}
	std::filesystem::remove(path);
	std::filesystem::remove(path + ".1");
}

}  // namespace
