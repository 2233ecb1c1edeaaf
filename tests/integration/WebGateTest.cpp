// The web gate against a scripted HTTP server in the test: the exact request,
// the success rule, error status lines, redirections, broken exchanges, time
// limits, cancellation and the proxy request form.
#include "FakeHttpServer.h"

#include "engine/HttpClient.h"
#include "engine/StdSmsSender.h"
#include "model/Error.h"
#include "storage/SmsOptions.h"
#include "support/PeerProcess.h"
#include "support/TestSupport.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

namespace {

const std::string kLeadIn = U("Ошибка соединения с SMS шлюзом: ");

TFakeHttpServer::TScript Always(const std::string& reply)
{
    return [reply](const std::string&) { return std::optional<std::string>(reply); };
}

class WebGate : public ::testing::Test {
protected:
    void SetUp() override
    {
        Saved = HttpSettings();
        Operator.GateType = TStdSmsSender::WebGateType;
        Operator.Options = &Options;
    }
    void TearDown() override
    {
        SetHttpSettings(Saved);
        ResetSmsOptionsForTests();
        unsetenv("http_proxy");
        unsetenv("HTTP_PROXY");
    }

    // The error text of a failed delivery, or "<delivered>".
    std::string Deliver(const std::string& phone = "123", const std::string& text = "hi")
    {
        try {
            Operator.DoSend(phone, text);
        } catch (const TError& e) {
            return e.message();
        }
        return "<delivered>";
    }

    THttpSettings Saved;
    TSmsOptions Options;
    TStdSmsSender Operator;
};

} // namespace

TEST_F(WebGate, SendsOneGetWithEncodedValuesAndTheFormHeader)
{
    TFakeHttpServer server(Always(TFakeHttpServer::Reply("HTTP/1.1 200 OK")));
    Operator.WebGate = server.url("/cgi/send?to={phone}&text={message}&len={length}&x=a,b#fragment");
    EXPECT_EQ(Deliver("+7 900-123", U("Привет, мир")), "<delivered>");
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string head = server.requests()[0];
    EXPECT_EQ(RequestLine(head),
              "GET /cgi/send?to=%2B7900123&text=%CF%F0%E8%E2%E5%F2%2C+%EC%E8%F0&len=31&x=a,b HTTP/1.1"); // the number's formatting left out
    EXPECT_EQ(HeaderValue(head, "Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(HeaderValue(head, "Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(HeaderValue(head, "Content-Length"), "");
    EXPECT_EQ(HeaderValue(head, "Proxy-Authorization"), "");
    EXPECT_EQ(server.connections(), 1);
}

TEST_F(WebGate, MessageIsConvertedBeforeEncodingAndBracesAreNotMacros)
{
    TFakeClock clock(MakeDateTime(2026, 5, 1, 9, 30, 0));
    TFakeHttpServer server(Always(TFakeHttpServer::Reply("HTTP/1.1 202 Accepted")));
    Operator.WebGate = server.url("/s?m={message}&l={length}&h={hour}");

    Operator.Charset = "UTF-8";
    EXPECT_EQ(Deliver("1", U("Да {hour}")), "<delivered>");
    Operator.Charset = "KOI8-R";
    EXPECT_EQ(Deliver("1", U("Да")), "<delivered>");
    Operator.Charset = "UTF-7";
    EXPECT_EQ(Deliver("1", U("Да")), "<delivered>");
    Operator.Charset = "CP1251";
    EXPECT_EQ(Deliver("1", U("Да")), "<delivered>");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(RequestLine(requests[0]), "GET /s?m=%D0%94%D0%B0+%7Bhour%7D&l=23&h=9 HTTP/1.1");
    EXPECT_EQ(RequestLine(requests[1]), "GET /s?m=%E4%C1&l=6&h=9 HTTP/1.1");
    EXPECT_EQ(RequestLine(requests[2]), "GET /s?m=%2BBBQEMA%2D&l=12&h=9 HTTP/1.1");
    EXPECT_EQ(RequestLine(requests[3]), "GET /s?m=%C4%E0&l=6&h=9 HTTP/1.1");
}

TEST_F(WebGate, EveryTwoHundredStatusSucceeds)
{
    for (const char* status : {"HTTP/1.1 200 OK", "HTTP/1.1 202 Accepted", "HTTP/1.1 204 No Content",
                               "HTTP/1.0 299 Whatever"}) {
        TFakeHttpServer server(Always(TFakeHttpServer::Reply(status)));
        Operator.WebGate = server.url("/");
        EXPECT_EQ(Deliver(), "<delivered>") << status;
    }
}

TEST_F(WebGate, ErrorStatusFailsWithTheExactStatusLine)
{
    for (std::string status : {std::string("HTTP/1.1 404 Not Found"), std::string("HTTP/1.0 500 Server Error"),
                               U("HTTP/1.1 503 Шлюз перегружен"), std::string("HTTP/1.1 400 Bad  Request: no \"to\""),
                               std::string("HTTP/1.1 600 Beyond")}) {
        TFakeHttpServer server(Always(TFakeHttpServer::Reply(status, "body ignored")));
        Operator.WebGate = server.url("/x");
        EXPECT_EQ(Deliver(), status);
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

TEST_F(WebGate, InformationalAnswerBeforeTheFinalOneIsNotReported)
{
    TFakeHttpServer server(Always("HTTP/1.1 100 Continue\r\n\r\n" + TFakeHttpServer::Reply("HTTP/1.1 403 Forbidden")));
    Operator.WebGate = server.url("/");
    EXPECT_EQ(Deliver(), "HTTP/1.1 403 Forbidden");
}

TEST_F(WebGate, RedirectionsAndChallengesAreNotFollowed)
{
    TFakeHttpServer target(Always(TFakeHttpServer::Reply("HTTP/1.1 200 OK")));
    const std::string location = "Location: " + target.url("/ok") + "\r\n";
    for (const char* status : {"HTTP/1.1 302 Found", "HTTP/1.1 301 Moved Permanently", "HTTP/1.1 304 Not Modified",
                               "HTTP/1.1 307 Temporary Redirect"}) {
        TFakeHttpServer server(Always(TFakeHttpServer::Reply(status, "", location)));
        Operator.WebGate = server.url("/");
        EXPECT_EQ(Deliver(), status);
    }
    EXPECT_EQ(target.connections(), 0);

    TFakeHttpServer guarded(Always(TFakeHttpServer::Reply("HTTP/1.1 401 Unauthorized", "",
                                                          "WWW-Authenticate: Basic realm=\"sms\"\r\n")));
    Operator.WebGate = "http://user:pw@127.0.0.1:" + std::to_string(guarded.port()) + "/";
    EXPECT_EQ(Deliver(), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(guarded.requests().size(), 1u);
}

TEST_F(WebGate, BrokenExchangesFailWithTheClientError)
{
    struct TCase {
        const char* what;
        std::string reply;
    };
    const std::vector<TCase> cases = {
        {"closed without a reply", ""},
        {"closed inside the header", "HTTP/1.1 200 OK\r\nContent-Le"},
        {"closed inside the body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly a part"},
        {"not HTTP at all", "SMS OK\r\n\r\n"},
    };
    for (const auto& c : cases) {
        TFakeHttpServer server(Always(c.reply));
        Operator.WebGate = server.url("/");
        std::string error = Deliver();
        EXPECT_EQ(error.rfind(kLeadIn, 0), 0u) << c.what << ": " << error;
        EXPECT_GT(error.size(), kLeadIn.size()) << c.what;
        EXPECT_EQ(server.requests().size(), 1u) << c.what;
    }
}

TEST_F(WebGate, AReplyThatNeverComesEndsAtTheTimeLimit)
{
    THttpSettings s = HttpSettings();
    EXPECT_EQ(s.ConnectTimeoutMs, 30000);
    EXPECT_EQ(s.TotalTimeoutMs, 120000);
    s.TotalTimeoutMs = 300;
    SetHttpSettings(s);
    TFakeHttpServer server([](const std::string&) { return std::optional<std::string>(); });
    Operator.WebGate = server.url("/slow");
    std::string error = Deliver();
    EXPECT_EQ(error.rfind(kLeadIn, 0), 0u) << error;
    EXPECT_NE(error.find("timed out"), std::string::npos) << error;
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(WebGate, CancellingDeliveriesAbortsTheOneInProgress)
{
    TFakeHttpServer server([](const std::string&) { return std::optional<std::string>(); });
    Operator.WebGate = server.url("/hang");
    std::string error;
    std::atomic<bool> done{false};
    TCancelToken token;
    std::thread worker([&] {
        TCancelScope scope(token);
        error = Deliver();
        done = true;
    });
    while (server.requests().empty() && !done)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    token.Cancel();
    worker.join();
    EXPECT_EQ(error, U("Отправка SMS прервана."));
    // Once cancelled, nothing new goes out.
    TCancelScope scope(token);
    EXPECT_EQ(Deliver(), U("Отправка SMS прервана."));
    EXPECT_EQ(server.connections(), 1);
}

TEST_F(WebGate, UrlsThatNameNoHttpHostFailWithoutConnecting)
{
    TFakeHttpServer server(Always(TFakeHttpServer::Reply("HTTP/1.1 200 OK")));
    const std::string hostPort = "127.0.0.1:" + std::to_string(server.port());
    for (std::string url : {std::string(""), hostPort + "/send", "//" + hostPort + "/", "ftp://" + hostPort + "/",
                            std::string("file:///etc/passwd"), "gopher://" + hostPort + "/", "1http://" + hostPort + "/",
                            " http://" + hostPort + "/"}) {
        Operator.WebGate = url;
        std::string error = Deliver();
        EXPECT_EQ(error.rfind(kLeadIn, 0), 0u) << url << " -> " << error;
    }
    EXPECT_EQ(server.connections(), 0);
    // The scheme's letter case does not matter.
    Operator.WebGate = "HTTP://" + hostPort + "/upper";
    EXPECT_EQ(Deliver(), "<delivered>");
}

TEST_F(WebGate, ConnectionRefusedFails)
{
    Operator.WebGate = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/";
    std::string error = Deliver();
    EXPECT_EQ(error.rfind(kLeadIn, 0), 0u) << error;
    EXPECT_NE(error.find("onnect"), std::string::npos) << error;
}

TEST_F(WebGate, ReadsTheOperatorsOwnOptionsAndIgnoresProxyVariables)
{
    TFakeHttpServer server(Always(TFakeHttpServer::Reply("HTTP/1.1 200 OK")));
    Operator.WebGate = server.url("/direct");
    // The process-wide options name a proxy that does not exist; this operator's snapshot names none.
    SmsOptions().ProxyServer = "127.0.0.1";
    SmsOptions().ProxyPort = FreeLoopbackPort();
    setenv("http_proxy", "http://127.0.0.1:9/", 1);
    setenv("HTTP_PROXY", "http://127.0.0.1:9/", 1);
    EXPECT_EQ(Deliver(), "<delivered>");
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");

    // Without a snapshot the operator reads the process-wide options: now the dead proxy.
    Operator.Options = nullptr;
    EXPECT_EQ(Deliver().rfind(kLeadIn, 0), 0u);
    ResetSmsOptionsForTests();
    EXPECT_EQ(Deliver(), "<delivered>");
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(WebGate, ProxyGetsTheAbsoluteUrlAndPreemptiveBasicCredentials)
{
    TFakeHttpServer proxy(Always(TFakeHttpServer::Reply("HTTP/1.1 200 OK")));
    Options.ProxyServer = "127.0.0.1";
    Options.ProxyPort = proxy.port();
    Options.ProxyAuthFlag = true;
    Options.ProxyUsername = "proxyuser";
    Options.ProxyPassword = "proxypass";
    Operator.WebGate = "http://gateway.example:8080/send?to={phone}";
    EXPECT_EQ(Deliver("+1"), "<delivered>");

    Options.ProxyUsername = U("Иван");
    Options.ProxyPassword = U("пароль");
    EXPECT_EQ(Deliver("+1"), "<delivered>");

    Options.ProxyAuthFlag = false;
    EXPECT_EQ(Deliver("+1"), "<delivered>");

    auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(RequestLine(requests[0]), "GET http://gateway.example:8080/send?to=%2B1 HTTP/1.1");
    EXPECT_EQ(HeaderValue(requests[0], "Proxy-Authorization"), "Basic cHJveHl1c2VyOnByb3h5cGFzcw==");
    EXPECT_EQ(HeaderValue(requests[0], "Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(HeaderValue(requests[1], "Proxy-Authorization"), "Basic yOLg7Trv4PDu6/w=");
    EXPECT_EQ(HeaderValue(requests[2], "Proxy-Authorization"), "");
}

TEST_F(WebGate, ProxyRefusalsFailWithTheProxysStatusLine)
{
    TFakeHttpServer proxy(Always(TFakeHttpServer::Reply("HTTP/1.1 407 Proxy Authentication Required", "",
                                                        "Proxy-Authenticate: Basic realm=\"p\"\r\n")));
    Options.ProxyServer = "127.0.0.1";
    Options.ProxyPort = proxy.port();
    Options.ProxyAuthFlag = true;
    Options.ProxyUsername = "u";
    Operator.WebGate = "http://gateway.example/send";
    EXPECT_EQ(Deliver(), "HTTP/1.1 407 Proxy Authentication Required");
    // A tunnel for https that the proxy refuses reports the proxy's answer too.
    Operator.WebGate = "https://gateway.example/send";
    EXPECT_EQ(Deliver(), "HTTP/1.1 407 Proxy Authentication Required");
    auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 2u); // no second try with other credentials
    EXPECT_EQ(RequestLine(requests[1]), "CONNECT gateway.example:443 HTTP/1.1");
    EXPECT_EQ(HeaderValue(requests[1], "Proxy-Authorization"), "Basic dTo=");
}

TEST_F(WebGate, ProxyAuthenticationWithoutProxySendsNoCredentials)
{
    TFakeHttpServer server(Always(TFakeHttpServer::Reply("HTTP/1.1 200 OK")));
    Options.ProxyAuthFlag = true;
    Options.ProxyUsername = "secret-user";
    Options.ProxyPassword = "secret-pass";
    Operator.WebGate = server.url("/");
    EXPECT_EQ(Deliver(), "<delivered>");
    EXPECT_EQ(HeaderValue(server.requests().at(0), "Proxy-Authorization"), "");
}

TEST_F(WebGate, LongTextGoesOutInNumberedPieces)
{
    TFakeWaiter waiter;
    TFakeHttpServer server(Always(TFakeHttpServer::Reply("HTTP/1.1 200 OK")));
    Operator.WebGate = server.url("/?t={message}");
    Operator.MaxSmsLen = 20; // ten characters of text per piece
    Operator.Send("1", "abcdefghijKLMNOPQRSTuv");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(RequestLine(requests[0]), "GET /?t=1+iz+3%29+abcdefghij HTTP/1.1");
    EXPECT_EQ(RequestLine(requests[1]), "GET /?t=2+iz+3%29+KLMNOPQRST HTTP/1.1");
    EXPECT_EQ(RequestLine(requests[2]), "GET /?t=3+iz+3%29+uv HTTP/1.1");
    EXPECT_EQ(waiter.waits(), (std::vector<int>{3000, 3000, 3000}));
}

TEST_F(WebGate, FailedPieceStopsTheRest)
{
    TFakeWaiter waiter;
    int n = 0;
    TFakeHttpServer server([&n](const std::string&) {
        return std::optional<std::string>(TFakeHttpServer::Reply(++n == 2 ? "HTTP/1.1 500 Busy" : "HTTP/1.1 200 OK"));
    });
    Operator.WebGate = server.url("/?t={message}");
    Operator.MaxSmsLen = 11;
    try {
        Operator.Send("1", "abcdefghijklm"); // one letter per piece
        ADD_FAILURE() << "the second piece should have failed";
    } catch (const TError& e) {
        EXPECT_EQ(e.message(), "HTTP/1.1 500 Busy");
    }
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(waiter.waits(), std::vector<int>{3000}); // after the first piece only
    EXPECT_EQ(waiter.waits(), std::vector<int>{3000}); // after the first piece only
}

TEST_F(WebGate, TemplateCharactersGoOutUnchangedButCannotInjectHeaders)
{
    TFakeHttpServer server(Always(TFakeHttpServer::Reply("HTTP/1.1 200 OK")));
    Operator.WebGate = server.url("/send?a=") + U("имя") + "&b=%41{phone}&c=a/b:c@d";
    EXPECT_EQ(Deliver("9"), "<delivered>");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(RequestLine(server.requests()[0]), "GET /send?a=" + U("имя") + "&b=%419&c=a/b:c@d HTTP/1.1");

    // Dot segments in the path reach the gateway as written, not squashed on the way.
    Operator.WebGate = server.url("/a/../b/./c?d=../e");
    EXPECT_EQ(Deliver("9"), "<delivered>");
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(RequestLine(server.requests()[1]), "GET /a/../b/./c?d=../e HTTP/1.1");

    // A blank or tab of the template's own cannot stand in the request line: encoded.
    Operator.WebGate = server.url("/send?from=My Company\t1&to={phone}");
    EXPECT_EQ(Deliver("9"), "<delivered>");
    ASSERT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(RequestLine(server.requests()[2]), "GET /send?from=My%20Company%091&to=9 HTTP/1.1");

    // A line break in the template would end the request line: refused before connecting.
    Operator.WebGate = server.url("/?a=1\r\nX-Injected: yes\r\n");
    EXPECT_EQ(Deliver().rfind(kLeadIn, 0), 0u);
    EXPECT_EQ(server.connections(), 3);
}

// A network failure says in Russian what went wrong, libcurl's own text kept
// in brackets: a refused port, a gateway that never answers, a proxy that
// refuses, a name that cannot be found (TLS failures: ProxyAndTlsTest).
TEST_F(WebGate, NetworkFailuresNameTheirCauseInRussianWithLibcurlsTextInBrackets)
{
    auto cause = [&](const char* russian) { return kLeadIn + U(russian) + " ("; };
    auto check = [&](const std::string& error, const char* russian, const char* technical) {
        EXPECT_EQ(error.rfind(cause(russian), 0), 0u) << error;
        EXPECT_NE(error.find(technical), std::string::npos) << error;
        EXPECT_EQ(error.back(), ')') << error;
    };
    const int freePort = FreeLoopbackPort();
    Operator.WebGate = "http://127.0.0.1:" + std::to_string(freePort) + "/";
    check(Deliver(), "сервер отказал в соединении", "onnect");

    Operator.WebGate = "http://nosuch.invalid/send";
    check(Deliver(), "сервер не найден", "resolve");

    TFakeHttpServer server(Always(TFakeHttpServer::Reply("HTTP/1.1 200 OK")));
    Operator.WebGate = server.url("/via-proxy");
    Options.ProxyServer = "127.0.0.1";
    Options.ProxyPort = freePort;
    check(Deliver(), "прокси-сервер отказал в соединении", "onnect");
    Options.ProxyServer = "";
    Options.ProxyPort = 0;

    THttpSettings s = HttpSettings();
    s.TotalTimeoutMs = 300;
    SetHttpSettings(s);
    TFakeHttpServer silent([](const std::string&) { return std::optional<std::string>(); });
    Operator.WebGate = silent.url("/slow");
    check(Deliver(), "сервер не ответил вовремя", "timed out");
}
