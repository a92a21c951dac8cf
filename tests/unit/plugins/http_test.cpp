/*
 * Tests the HTTP client on two levels: pure checks of scope matching and request configuration,
 * and live requests against a LoopbackServer. A request goes fetch(config, scope, optional owner),
 * which checks the scope and gives a request id, then send(id), which performs it and returns JSON
 * with status, statusText, final url, header pairs and a separate body id, then read_body(body
 * id), which returns the body as Base64 once. The HttpLoopback fixture answers by path and holds a
 * scope admitting only its own origin below /vyr/, so every redirect, bound and deadline case is
 * decided by the client against known answers. cancel and cancel_body act on either id.
 */
#include "plugins/http.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>

#include "shell/base64.hpp"
#include "unit/plugins/loopback_server.hpp"

namespace {

using plugins_test::HttpAnswer;
using plugins_test::HttpRequest;
using plugins_test::LoopbackServer;
using shell::Json;
using shell::http::Client;

// Each pattern becomes an entry {"url": pattern}; deny entries win over allow entries, as
// NoScopeAndDenyEntriesRefuse shows.
shell::CommandScope scope_of(std::vector<std::string> allow, std::vector<std::string> deny = {}) {
  shell::CommandScope scope;
  for (auto& pattern : allow) scope.allow.push_back({{"url", pattern}});
  for (auto& pattern : deny) scope.deny.push_back({{"url", pattern}});
  return scope;
}

// The config shape a page sends: an empty header list and null data mean no added headers and no
// body.
Json get(const std::string& url) {
  return {{"method", "GET"}, {"url", url}, {"headers", Json::array()}, {"data", nullptr}};
}

// Header lists as the page sends them: [[name, value], ...].
Json pairs(std::vector<std::pair<std::string, std::string>> headers) {
  Json out = Json::array();
  for (auto& [name, value] : headers) out.push_back(Json::array({name, value}));
  return out;
}

// Every byte value once, so NUL and high bytes go through the body path and the Base64 encoding.
std::string bytes_0_to_255() {
  std::string out;
  for (int i = 0; i < 256; ++i) out.push_back(static_cast<char>(i));
  return out;
}

std::string base64_of(std::string_view text) {
  // The encoder takes bytes, so the characters are viewed as unsigned bytes without copying.
  return shell::encode_base64({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// The capability's HTTP scope: https below /vyr/ on the three download hosts.
TEST(HttpScope, FetchAdmitsOnlyUrlsInsideTheCommandScope) {
  auto scope = scope_of({"https://stable.example/vyr/*", "https://testing.example/vyr/*",
                         "https://unstable.example/vyr/*"});
  // Host case and an explicit default port 443 are accepted; another scheme, port or host, a path
  // outside /vyr/, and dot segments or separators, literal or percent-encoded, are refused, while
  // dots inside a name and a ";v=1" parameter stay allowed.
  struct Case {
    std::string url;
    bool allowed;
  } cases[] = {
      {"https://stable.example/vyr/alpha/metadata.json", true},
      {"https://TESTING.example/vyr/x", true},
      {"https://unstable.example:443/vyr/x", true},
      {"http://stable.example/vyr/alpha/metadata.json", false},
      {"https://stable.example/apps/finder/latest.json", false},
      {"https://stable.example/vyr", false},
      {"https://stable.example/vyr/../apps/finder/latest.json", false},
      {"https://stable.example/vyr/%2e%2e/apps/finder/latest.json", false},
      // Separators and dot segments that a server may decode or cut.
      {"https://stable.example/vyr/..%2fapps/finder/latest.json", false},
      {"https://stable.example/vyr/..%2Fapps/finder/latest.json", false},
      {"https://stable.example/vyr/..%5capps/finder/latest.json", false},
      {"https://stable.example/vyr/alpha%2f..%2f..%2fapps/latest.json", false},
      {"https://stable.example/vyr/..;/apps/finder/latest.json", false},
      {"https://stable.example/vyr/.;x/alpha", false},
      {"https://stable.example/vyr/%2e%2e;x/apps/finder/latest.json", false},
      {"https://stable.example/vyr/alpha..beta/metadata.json", true},
      {"https://stable.example/vyr/alpha;v=1/%41lpha.json", true},
      {"https://stable.example:8443/vyr/x", false},
      {"https://other.example/vyr/x", false},
      {"https://stable.example.evil/vyr/x", false},
      {"https://stable.example\\@evil.example/vyr/x", false},
      {"not a url", false},
  };
  Client client;
  for (const auto& c : cases) {
    // The scope is checked when the request is created, and a refusal echoes the url exactly as
    // given.
    auto rid = client.fetch(get(c.url), &scope);
    if (c.allowed) {
      EXPECT_TRUE(rid) << c.url << ": " << rid.error();
    } else {
      ASSERT_FALSE(rid) << c.url;
      EXPECT_EQ(rid.error(), "url not allowed by the scope: " + c.url);
    }
  }
}

TEST(HttpScope, NoScopeAndDenyEntriesRefuse) {
  Client client;
  // A null scope refuses every url.
  auto none = client.fetch(get("https://stable.example/vyr/x"), nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "url not allowed by the scope: https://stable.example/vyr/x");

  // The deny pattern is narrower than the allow pattern and still wins for anything under
  // /vyr/secret.
  auto scope = scope_of({"https://stable.example/vyr/*"}, {"https://stable.example/vyr/secret*"});
  EXPECT_TRUE(client.fetch(get("https://stable.example/vyr/open"), &scope));
  EXPECT_FALSE(client.fetch(get("https://stable.example/vyr/secret/x"), &scope));
}

TEST(HttpConfig, RefusesRequestsThatCouldSmuggleLinesOrBadMethods) {
  struct Case {
    Json config;
    std::string error;
  } cases[] = {
      {{{"url", "https://a.example/"}, {"headers", pairs({{"X-A", "1\r\nX-Evil: 1"}})}},
       "invalid header value for X-A"},
      {{{"url", "https://a.example/"}, {"headers", pairs({{"X A", "1"}})}},
       "invalid header name: X A"},
      {{{"url", "https://a.example/"}, {"headers", Json::array({Json::array({"X-A"})})}},
       "the request headers must be a list of pairs"},
      {{{"url", "https://a.example/"}, {"method", "GET /x HTTP/1.1"}},
       "invalid request method: GET /x HTTP/1.1"},
      {{{"url", "https://a.example/"}, {"method", "connect"}},
       "request method not allowed: connect"},
      {{{"url", "https://a.example/"}, {"data", "***"}}, "the request data is not valid Base64"},
      {{{"url", "https://a.example/"}, {"maxRedirections", -1}},
       "the redirection limit must be a non-negative integer"},
      {{{"method", "GET"}}, "the request needs a url"},
      {Json::array(), "the request configuration must be an object"},
  };
  // Each malformed config fails parsing with its own message; no request is created.
  for (const auto& c : cases) {
    auto parsed = shell::http::parse_client_config(c.config);
    ASSERT_FALSE(parsed) << c.config.dump();
    EXPECT_EQ(parsed.error(), c.error);
  }
  // A known method in lower case is accepted and stored upper-cased, while "connect" is refused by
  // name.
  auto normal =
      shell::http::parse_client_config({{"url", "https://a.example/"}, {"method", "post"}});
  ASSERT_TRUE(normal);
  EXPECT_EQ(normal->method, "POST");
}

class HttpLoopback : public ::testing::Test {
 protected:
  // Routes by exact path; any other path gets 404 with body "none".
  HttpAnswer answer(const HttpRequest& request) {
    if (request.path == "/vyr/bytes")
      return {200,
              "OK",
              {{"X-Test", "yes"}, {"Content-Type", "application/octet-stream"}},
              bytes_0_to_255()};
    if (request.path == "/vyr/echo") return {201, "Made", {}, request.body};
    // A relative Location that stays inside /vyr/, so the redirect is followed.
    if (request.path == "/vyr/moved") return {302, "Found", {{"Location", "/vyr/bytes"}}, "moved"};
    if (request.path == "/vyr/away") return {302, "Found", {{"Location", "/outside"}}, ""};
    // The target leaves /vyr/ only once "%2f" is read as a slash, so the client must refuse it.
    if (request.path == "/vyr/encoded")
      return {302, "Found", {{"Location", "/vyr/..%2foutside"}}, ""};
    if (request.path == "/vyr/other-host")
      return {301,
              "Moved",
              {{"Location", "http://localhost:" + std::to_string(server.port()) + "/vyr/bytes"}},
              ""};
    // Points at itself, so only the redirection limit ends it.
    if (request.path == "/vyr/loop") return {307, "Again", {{"Location", "/vyr/loop"}}, ""};
    if (request.path == "/vyr/see-other")
      return {303, "See Other", {{"Location", "/vyr/echo"}}, ""};
    // One byte over the default bound of 8 * 1024 * 1024 = 8388608 bytes.
    if (request.path == "/vyr/huge") return {200, "OK", {}, std::string(8 * 1024 * 1024 + 1, 'x')};
    if (request.path == "/vyr/1024") return {200, "OK", {}, std::string(1024, 'x')};
    if (request.path == "/vyr/1025") return {200, "OK", {}, std::string(1025, 'x')};
    // Sent without Content-Length, so the size is only found while reading.
    if (request.path == "/vyr/1025-unannounced")
      return {200, "OK", {}, std::string(1025, 'x'), true};
    // 100 bytes at 100 ms each take about 10 s in all.
    if (request.path == "/vyr/trickle")
      return {200, "OK", {}, std::string(100, 'x'), false, std::chrono::milliseconds(100)};
    if (request.path == "/vyr/to-trickle")
      return {302, "Found", {{"Location", "/vyr/trickle"}}, ""};
    // Holds the server thread, which handles one connection at a time, until TearDown releases it
    // or 10 s pass.
    if (request.path == "/vyr/slow") {
      std::unique_lock guard(slow_lock);
      slow_wake.wait_for(guard, std::chrono::seconds(10), [&] { return release_slow; });
      return {200, "OK", {}, "late"};
    }
    return {404, "Not Found", {}, "none"};
  }

  // Releases a blocked /vyr/slow handler so the server thread can return before the server's
  // destructor joins it.
  void TearDown() override {
    std::lock_guard guard(slow_lock);
    release_slow = true;
    slow_wake.notify_all();
  }

  std::mutex slow_lock;
  std::condition_variable slow_wake;
  bool release_slow = false;
  // Declared after the lock, condition and flag its handler uses, so it is destroyed before them.
  LoopbackServer server{[this](const HttpRequest& r) { return answer(r); }};
  // Needs the server's port, so it must be declared after `server`.
  shell::CommandScope scope = scope_of({server.origin() + "/vyr/*"});
  Client client;
};

TEST_F(HttpLoopback, SendsAndReadsTheBodyAsBase64) {
  auto rid = client.fetch(get(server.url("/vyr/bytes")), &scope);
  ASSERT_TRUE(rid) << rid.error();
  auto response = client.send(*rid);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ((*response)["status"], 200);
  EXPECT_EQ((*response)["statusText"], "OK");
  // The reported url is the final one after any redirection.
  EXPECT_EQ((*response)["url"], server.url("/vyr/bytes"));
  // Headers come back as [name, value] pairs; the search needs an exact pair.
  EXPECT_NE(std::ranges::find((*response)["headers"], Json{"X-Test", "yes"}),
            (*response)["headers"].end());

  // The response names its body by a new resource id, separate from the request id.
  auto body = client.read_body((*response)["rid"].get<std::uint64_t>());
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(*body, base64_of(bytes_0_to_255()));
  // A body is read once; the request itself is gone after sending.
  EXPECT_FALSE(client.read_body((*response)["rid"].get<std::uint64_t>()));
  // The request id is used up by the first send.
  EXPECT_FALSE(client.send(*rid));
}

TEST_F(HttpLoopback, PostsTheDecodedDataWithThePagesHeadersOnly) {
  const std::string data = bytes_0_to_255();
  Json config = {{"method", "POST"},
                 {"url", server.url("/vyr/echo")},
                 {"headers", pairs({{"X-Page", "1"}})},
                 {"data", base64_of(data)}};
  auto rid = client.fetch(config, &scope);
  ASSERT_TRUE(rid);
  auto response = client.send(*rid);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ((*response)["status"], 201);
  EXPECT_EQ((*response)["statusText"], "Made");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, data);
  // The server stores header names lower-cased.
  EXPECT_EQ(requests[0].headers["x-page"], "1");
  // curl's form content type is not added behind the page's back.
  EXPECT_FALSE(requests[0].headers.contains("content-type"));
  EXPECT_EQ(*client.read_body((*response)["rid"].get<std::uint64_t>()), base64_of(data));
}

TEST_F(HttpLoopback, FollowsARedirectInsideTheScope) {
  auto rid = client.fetch(get(server.url("/vyr/moved")), &scope);
  auto response = client.send(*rid);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ((*response)["status"], 200);
  EXPECT_EQ((*response)["url"], server.url("/vyr/bytes"));
  // Both hops reach the server, in order.
  EXPECT_EQ(server.paths(), (std::vector<std::string>{"/vyr/moved", "/vyr/bytes"}));
}

// The scope is checked against each resolved Location before it is followed; the error names the
// absolute target, and the server only ever sees each first request.
TEST_F(HttpLoopback, ARedirectOutOfTheScopeFailsBeforeItIsFollowed) {
  struct Case {
    std::string path, target;
  } cases[] = {
      {"/vyr/away", server.url("/outside")},
      {"/vyr/other-host", "http://localhost:" + std::to_string(server.port()) + "/vyr/bytes"},
      {"/vyr/encoded", server.url("/vyr/..%2foutside")},
  };
  for (const auto& c : cases) {
    auto rid = client.fetch(get(server.url(c.path)), &scope);
    auto response = client.send(*rid);
    ASSERT_FALSE(response) << c.path;
    EXPECT_EQ(response.error(), "url not allowed by the scope: " + c.target);
  }
  EXPECT_EQ(server.paths(),
            (std::vector<std::string>{"/vyr/away", "/vyr/other-host", "/vyr/encoded"}));
}

TEST_F(HttpLoopback, RedirectionLimits) {
  Json none = get(server.url("/vyr/moved"));
  // With a limit of 0 the 302 itself is the response, with its own body readable.
  none["maxRedirections"] = 0;
  auto response = client.send(*client.fetch(none, &scope));
  ASSERT_TRUE(response);
  EXPECT_EQ((*response)["status"], 302);
  EXPECT_EQ(*client.read_body((*response)["rid"].get<std::uint64_t>()), base64_of("moved"));

  Json looping = get(server.url("/vyr/loop"));
  looping["maxRedirections"] = 3;
  auto failed = client.send(*client.fetch(looping, &scope));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("too many redirects"), std::string::npos) << failed.error();
  EXPECT_EQ(server.paths().size(), 1u + 4u);  // the first call's one, then 1 + 3 redirections
}

TEST_F(HttpLoopback, SeeOtherTurnsAPostIntoAGetWithoutBody) {
  Json config = {{"method", "POST"},
                 {"url", server.url("/vyr/see-other")},
                 {"headers", pairs({{"Content-Type", "text/plain"}})},
                 {"data", base64_of("payload")}};
  auto response = client.send(*client.fetch(config, &scope));
  ASSERT_TRUE(response) << response.error();
  auto requests = server.requests();
  // The 303 is followed with a second request to /vyr/echo.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].body, "");
  // The body's content type is dropped together with the body.
  EXPECT_FALSE(requests[1].headers.contains("content-type"));
}

TEST(HttpRedirect, CredentialsStayWithTheirOrigin) {
  // The default answer is 200 OK with an empty body.
  LoopbackServer target([](const HttpRequest&) { return HttpAnswer{}; });
  LoopbackServer first([&](const HttpRequest&) {
    return HttpAnswer{302, "Found", {{"Location", target.url("/vyr/x")}}, ""};
  });
  auto scope = scope_of({first.origin() + "/vyr/*", target.origin() + "/vyr/*"});
  Json config = get(first.url("/vyr/start"));
  config["headers"] = pairs({{"Authorization", "Bearer t"}, {"Cookie", "a=b"}, {"X-Keep", "1"}});
  Client client;
  auto response = client.send(*client.fetch(config, &scope));
  ASSERT_TRUE(response) << response.error();
  ASSERT_EQ(first.requests().size(), 1u);
  EXPECT_EQ(first.requests()[0].headers["authorization"], "Bearer t");
  ASSERT_EQ(target.requests().size(), 1u);
  auto moved = target.requests()[0].headers;
  // Authorization and Cookie do not cross to the other origin, while other page headers do.
  EXPECT_FALSE(moved.contains("authorization"));
  EXPECT_FALSE(moved.contains("cookie"));
  EXPECT_EQ(moved["x-keep"], "1");
}

TEST_F(HttpLoopback, CancelAbortsARequestBeingSent) {
  auto rid = client.fetch(get(server.url("/vyr/slow")), &scope);
  // send blocks while the server holds the request, so it runs on another thread.
  auto sent = std::async(std::launch::async, [&] { return client.send(*rid); });
  // Wait until the server holds the request, then cancel.
  for (int i = 0; i < 500 && server.requests().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Waited up to 500 polls of 10 ms; the server records a request before its handler runs.
  ASSERT_EQ(server.requests().size(), 1u);
  client.cancel(*rid);
  // Cancel has to end the send long before the server's 10 s wait would.
  ASSERT_EQ(sent.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto response = sent.get();
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "request cancelled");
}

TEST_F(HttpLoopback, ACancelledRequestIsNeverSent) {
  auto rid = client.fetch(get(server.url("/vyr/bytes")), &scope);
  // Cancelling before sending drops the request, so the send fails and nothing reaches the server.
  client.cancel(*rid);
  EXPECT_FALSE(client.send(*rid));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpLoopback, ResourcesBelongToThePageThatMadeThem) {
  // The owners are two distinct shared pointers; a resource is tied to the one it was created
  // with.
  auto page = std::make_shared<int>(1);
  auto other = std::make_shared<int>(2);
  auto rid = client.fetch(get(server.url("/vyr/bytes")), &scope, page);
  ASSERT_TRUE(rid);
  // Sends under another owner or none are refused but leave the request in place, since the
  // owner's send then succeeds.
  EXPECT_FALSE(client.send(*rid, other));
  EXPECT_FALSE(client.send(*rid));
  auto response = client.send(*rid, page);
  ASSERT_TRUE(response) << response.error();
  auto body = (*response)["rid"].get<std::uint64_t>();
  // Cancelling the body under the wrong owner neither removes it nor lets that owner read it.
  client.cancel_body(body, other);
  EXPECT_FALSE(client.read_body(body, other));
  EXPECT_TRUE(client.read_body(body, page));
}

struct BoundCase {
  const char* path;
  bool fits;
};

// Bodies are collected in memory and handed to the page whole: one past the
// bound fails, announced or not, and leaves nothing behind.
TEST_F(HttpLoopback, ABodyPastTheBoundFails) {
  // Limits take the body bound in bytes, then the deadline.
  Client small(shell::http::Limits{1024, shell::http::kRequestDeadline});
  const BoundCase cases[] = {
      {"/vyr/1024", true}, {"/vyr/1025", false}, {"/vyr/1025-unannounced", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto response = small.send(*small.fetch(get(server.url(c.path)), &scope));
    if (c.fits) {
      ASSERT_TRUE(response) << response.error();
      // Exactly 1024 bytes fit; as Base64 that is 4 * ceil(1024 / 3) = 4 * 342 = 1368 characters.
      EXPECT_EQ(small.read_body((*response)["rid"].get<std::uint64_t>())->size(), 1368u);
    } else {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error(),
                "the response body from " + server.url(c.path) + " is larger than 1024 bytes");
    }
  }
  // The default bound lies above any release list, and is there.
  auto huge = client.send(*client.fetch(get(server.url("/vyr/huge")), &scope));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(),
            "the response body from " + server.url("/vyr/huge") + " is larger than 8388608 bytes");
}

// A server that keeps sending a byte now and then never stalls, so only the
// deadline ends the request, redirections counted in.
TEST_F(HttpLoopback, ARequestEndsAtItsDeadlineHoweverSlowlyTheBodyComes) {
  // The default body bound with a 700 ms deadline, against a body that takes about 10 s.
  Client quick(shell::http::Limits{shell::http::kMaxBodyBytes, std::chrono::milliseconds(700)});
  for (const char* path : {"/vyr/trickle", "/vyr/to-trickle"}) {
    SCOPED_TRACE(path);
    // The body alone would take 10 s and then succeed.
    auto response = quick.send(*quick.fetch(get(server.url(path)), &scope));
    ASSERT_FALSE(response);
    // For /vyr/to-trickle the error names the final url, so the time spent on the redirect counts
    // against the same deadline.
    EXPECT_EQ(response.error(), "the request for url (" + server.url("/vyr/trickle") +
                                    ") did not finish within 700 ms");
  }
}

TEST_F(HttpLoopback, ATransportFailureNamesTheUrl) {
  // A port on loopback that nothing listens on.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  // Binding port 0 lets the kernel pick a free loopback port, read back below.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t size = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/vyr/x";
  ::close(probe);
  auto closed = scope_of({"http://127.0.0.1:*/vyr/*"});
  auto response = client.send(*client.fetch(get(url), &closed));
  ASSERT_FALSE(response);
  // Only the prefix is fixed; the rest is the transport's own error text.
  EXPECT_TRUE(response.error().starts_with("error sending request for url (" + url + "): "))
      << response.error();
}

}  // namespace
