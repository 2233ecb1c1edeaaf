// An operator's check against real peers: Kannel, a scripted HTTP server with
// reply patterns, aiosmtpd behind STARTTLS. The trace must show each step of
// the exchange, and no password may show anywhere in it.
#include "FakeHttpServer.h"

#include "engine/GateCheck.h"
#include "engine/SmtpClient.h"
#include "engine/StdSmsSender.h"
#include "model/Translit.h"
#include "storage/SmsOptions.h"
#include "support/KannelPeer.h"
#include "support/PeerProcess.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

// The trace as "kind|text" lines, and the check's outcome.
struct TTrace {
    std::vector<TGateTraceLine> Lines;
    std::optional<TSmsFailure> Outcome;

    std::string All() const
    {
        std::string all;
        for (const auto& line : Lines)
            all += line.Text + "\n";
        return all;
    }
    // The texts of the steps of one kind.
    std::vector<std::string> Of(TGateStep kind) const
    {
        std::vector<std::string> texts;
        for (const auto& line : Lines)
            if (line.Kind == kind)
                texts.push_back(line.Text);
        return texts;
    }
    bool Has(TGateStep kind, const std::string& start) const
    {
        for (const auto& text : Of(kind))
            if (text.rfind(start, 0) == 0)
                return true;
        return false;
    }
};

TTrace Check(const TStdSmsSender& sender, const std::string& phone, const std::string& text, bool buildOnly = false)
{
    TGateCheck check(sender, phone, text, buildOnly);
    check.Run();
    return {check.Lines(), check.Outcome()};
}

class GateCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetSmsOptionsForTests();
        ResetTranslitTable();
        Operator.SetName(U("Проверяемый"));
        Operator.GateType = TStdSmsSender::WebGateType;
    }
    void TearDown() override { ResetSmsOptionsForTests(); }
    TStdSmsSender Operator;
};

} // namespace

TEST_F(GateCheck, KannelDeliveryIsTracedWithThePasswordMasked)
{
    std::string error;
    std::unique_ptr<TPeerProcess> kannel = StartKannel(error);
    ASSERT_TRUE(kannel) << error;
    const std::string password = kannel->value("pass");
    Operator.Charset = "KOI8-R";
    Operator.WebGate = KannelWebGate(*kannel, "KOI8-R");

    TTrace trace = Check(Operator, "+79005550001", U("Проверка связи"));
    EXPECT_FALSE(trace.Outcome) << trace.All();
    EXPECT_EQ(KannelArrivedText(kannel->value("log"), "+79005550001"), "Проверка связи");
    EXPECT_TRUE(trace.Has(TGateStep::Note, U("Оператор «Проверяемый», веб-шлюз; кодировка: KOI8-R"))) << trace.All();
    const std::string url = "GET http://127.0.0.1:" + kannel->value("port") + "/cgi-bin/sendsms?username=" +
                            kannel->value("user") + "&password=***&to=%2B79005550001&text=";
    EXPECT_TRUE(trace.Has(TGateStep::Request, url)) << trace.All();
    EXPECT_TRUE(trace.Has(TGateStep::Request, U("Прокси: не используется")));
    EXPECT_TRUE(trace.Has(TGateStep::Received, "HTTP/1.1 202")) << trace.All();
    EXPECT_EQ(trace.Of(TGateStep::Body), std::vector<std::string> {"0: Accepted for delivery"});
    EXPECT_TRUE(trace.Has(TGateStep::Outcome, U("Итог: доставлено.")));
    EXPECT_EQ(trace.All().find(password), std::string::npos) << trace.All();

    // A wrong password: Kannel's refusal, with its status line as the cause.
    SmsOptions().MaxTryCount = 3; // attempts left: the queue would try again
    Operator.WebGate = KannelWebGate(*kannel, "KOI8-R", "wrong-Secret-77");
    trace = Check(Operator, "+79005550002", "x");
    ASSERT_TRUE(trace.Outcome);
    EXPECT_TRUE(trace.Has(TGateStep::Received, "HTTP/1.1 403")) << trace.All();
    EXPECT_TRUE(trace.Has(TGateStep::Outcome, U("Итог: ошибка, очередь повторила бы отправку.\nHTTP/1.1 403")))
        << trace.All();
    EXPECT_EQ(trace.All().find("wrong-Secret-77"), std::string::npos) << trace.All();

    // One attempt in the options: the queue would not try again, and says so.
    SmsOptions().MaxTryCount = 1;
    trace = Check(Operator, "+79005550003", "x");
    EXPECT_TRUE(trace.Has(TGateStep::Outcome,
                          U("Итог: ошибка; в настройках одна попытка отсылки, очередь не повторила бы отправку.\n"
                            "HTTP/1.1 403")))
        << trace.All();
}

TEST_F(GateCheck, ReplyPatternVerdictAndSecretsEchoedByTheServer)
{
    // The gateway echoes the request line in its body: the secrets of the URL
    // come back there and must stay masked.
    TFakeHttpServer server([](const std::string& head) {
        return std::optional<std::string>(
            TFakeHttpServer::Reply("HTTP/1.1 200 OK", "STATUS: REJECTED\n" + RequestLine(head),
                                   "X-Gate: test\r\n"));
    });
    Operator.WebGate = "http://acct:Url-Pa55@127.0.0.1:" + std::to_string(server.port()) +
                       "/send?api_key=K3y-Value&to={phone}&msg={message}";
    Operator.ReplyOkPattern = "^status: ok";
    Operator.ReplyPermFailPattern = "rejected";

    TTrace trace = Check(Operator, "100", "hi");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_NE(server.requests()[0].find("api_key=K3y-Value"), std::string::npos); // the real value went out
    EXPECT_TRUE(trace.Has(TGateStep::Request, "GET http://acct:***@127.0.0.1:")) << trace.All();
    EXPECT_TRUE(trace.Has(TGateStep::Received, "HTTP/1.1 200 OK\n")) << trace.All();
    EXPECT_NE(trace.Of(TGateStep::Received).at(0).find("X-Gate: test"), std::string::npos);
    EXPECT_EQ(trace.Of(TGateStep::Verdict),
              std::vector<std::string> {U("Совпал шаблон постоянной ошибки: отказ навсегда, без повторов.")});
    ASSERT_TRUE(trace.Outcome);
    EXPECT_TRUE(trace.Outcome->Permanent);
    EXPECT_TRUE(trace.Has(TGateStep::Outcome, U("Итог: постоянная ошибка, без повторов.")));
    const std::string all = trace.All();
    EXPECT_NE(all.find("api_key=***&to=100&msg=hi"), std::string::npos) << all; // in the URL and the echo
    EXPECT_EQ(all.find("K3y-Value"), std::string::npos) << all;
    EXPECT_EQ(all.find("Url-Pa55"), std::string::npos) << all;
}

TEST_F(GateCheck, BuildOnlySendsNothingAndMasksTheProxyPassword)
{
    TFakeHttpServer server([](const std::string&) { return std::optional<std::string>(TFakeHttpServer::Reply("HTTP/1.1 200 OK")); });
    SmsOptions().ProxyServer = "127.0.0.1";
    SmsOptions().ProxyPort = 3128;
    SmsOptions().ProxyAuthFlag = true;
    SmsOptions().ProxyUsername = "proxyuser";
    SmsOptions().ProxyPassword = "Pr0xy-Secret";
    Operator.WebGate = server.url("/send?to={phone}&text={message}&Password=Tmpl-Secret");
    Operator.MaxSmsLen = 18; // pieces of 8 bytes
    Operator.TranslitFlag = true;

    TTrace trace = Check(Operator, "7", U("Привет всем друзьям"), true);
    EXPECT_EQ(server.connections(), 0);
    EXPECT_FALSE(trace.Outcome) << trace.All();
    EXPECT_TRUE(trace.Has(TGateStep::Note, U("Текст после транслитерации: Privet vsem druz'jam"))) << trace.All();
    EXPECT_TRUE(trace.Has(TGateStep::Note, U("Частей: 3 (не длиннее 18 байт)\n1 iz 3) Privet v\n"))) << trace.All();
    // One request per piece, each built, none sent.
    EXPECT_EQ(trace.Of(TGateStep::Request).size(), 6u) << trace.All();
    EXPECT_TRUE(trace.Has(TGateStep::Request,
                          U("Прокси: 127.0.0.1:3128, пользователь proxyuser, пароль ***")));
    EXPECT_TRUE(trace.Has(TGateStep::Request, "GET " + server.url("/send?to=7&text=3+iz+3%29+%27jam&Password=***")))
        << trace.All();
    EXPECT_TRUE(trace.Has(TGateStep::Outcome, U("Итог: запрос построен, ничего не отправлено.")));
    EXPECT_TRUE(trace.Of(TGateStep::Received).empty());
    const std::string all = trace.All();
    EXPECT_EQ(all.find("Pr0xy-Secret"), std::string::npos) << all;
    EXPECT_EQ(all.find("Tmpl-Secret"), std::string::npos) << all;
}

TEST_F(GateCheck, SmtpDialogueAfterStartTlsWithAuthLinesMasked)
{
    const std::string password = "Smtp-Pa55word";
    for (const char* mechanism : {"CRAM-MD5", "LOGIN"}) {
        TTempDir dir;
        std::vector<std::string> argv {"/usr/bin/python3", PeerScript("smtp_peer.py"), "--user=velo",
                                       "--password=" + password, "--dir=" + dir.path(), "--require-auth",
                                       "--tls=starttls"};
        if (std::string(mechanism) == "LOGIN")
            argv.push_back("--exclude=CRAM-MD5");
        TPeerProcess peer(argv);
        SetSmtpCaFile(peer.value("ca"));
        SmsOptions().SmtpHost = "localhost:" + std::to_string(peer.port());
        SmsOptions().SmtpUsername = "velo";
        SmsOptions().SmtpPassword = password;
        SmsOptions().SmtpFromAddress = "Velotext <velotext@test.ru>";
        Operator.GateType = TStdSmsSender::EmailGateType;
        Operator.EmailGate = "{phone}@sms.test";
        Operator.Charset = "KOI8-R"; // the letter is shown converted back

        TTrace trace = Check(Operator, "9001234567", U("Проверка"));
        SetSmtpCaFile("");
        EXPECT_FALSE(trace.Outcome) << mechanism << "\n" << trace.All();
        EXPECT_TRUE(trace.Has(TGateStep::Request, U("Сервер SMTP: localhost:") + std::to_string(peer.port()) +
                                                      U(", защита: ")))
            << trace.All();
        ASSERT_EQ(trace.Of(TGateStep::Letter).size(), 1u) << trace.All();
        EXPECT_NE(trace.Of(TGateStep::Letter)[0].find("\n\n" + U("Проверка")), std::string::npos) << trace.All();
        EXPECT_TRUE(trace.Has(TGateStep::Connection, U("Соединение с localhost:")));
        EXPECT_TRUE(trace.Has(TGateStep::Received, "220 "));
        EXPECT_TRUE(trace.Has(TGateStep::Sent, "STARTTLS"));
        EXPECT_TRUE(trace.Has(TGateStep::Tls, "TLS: TLSv1.")) << trace.All();
        EXPECT_NE(trace.Of(TGateStep::Tls).at(0).find(U("сертификат: CN=localhost")), std::string::npos)
            << trace.All();
        EXPECT_TRUE(trace.Has(TGateStep::Sent, std::string("AUTH ") + mechanism)) << trace.All();
        EXPECT_TRUE(trace.Has(TGateStep::Received, "235 ")) << trace.All();
        EXPECT_TRUE(trace.Has(TGateStep::Sent, "MAIL FROM:<velotext@test.ru>"));
        EXPECT_TRUE(trace.Has(TGateStep::Sent, "RCPT TO:<9001234567@sms.test>"));
        EXPECT_TRUE(trace.Has(TGateStep::Sent, "QUIT"));
        EXPECT_TRUE(trace.Has(TGateStep::Outcome, U("Итог: доставлено.")));
        // Every client line after the AUTH command is masked, and no form of
        // the password shows.
        const std::vector<std::string> sent = trace.Of(TGateStep::Sent);
        const auto auth = std::find(sent.begin(), sent.end(), std::string("AUTH ") + mechanism);
        ASSERT_NE(auth, sent.end());
        EXPECT_EQ(*(auth + 1), "***");
        const std::string all = trace.All();
        for (const std::string& secret : {password, Base64Encode(password), Base64Encode("velo")})
            EXPECT_EQ(all.find(secret), std::string::npos) << mechanism << " " << secret << "\n" << all;
    }
}

// A gateway that echoes every secret of the request back in every form a
// server might: decoded, URL-encoded (either letter case of the hex digits),
// form-encoded, base64 alone and inside a longer base64 text, in its
// headers, its body and its status line. None of it may show in the trace,
// nor in the outcome the dialog shows.
TEST_F(GateCheck, SecretsEchoedInAnyFormAreMaskedEverywhere)
{
    const std::vector<std::string> secrets = {
        "S3cr+t/p@ss=w&rd",               // the "password" parameter, decoded
        "S3cr%2Bt%2Fp%40ss%3Dw%26rd",     // as the URL has it
        "S3cr%2bt%2fp%40ss%3dw%26rd",     // lower-case hex
        "UzNjcit0L3BAc3M9dyZyZA==",       // base64
        "YWNjdDtTM2NyK3QvcEBzcz13JnJk",   // base64 of "acct;S3cr+t/p@ss=w&rd"
        "K3y Value",                      // the "api_key" parameter, decoded
        "K3y+Value",                      // form-encoded
        "K3y%20Value",                    // URL-encoded
        "SzN5IFZhbHVl",                   // base64
        "P@ss:w0rd",                      // the URL's user information, decoded
        "YWNjdDpQQHNzOncwcmQ=",           // base64 of "acct:P@ss:w0rd", as a Basic header
        "Pr0xy-Secret",                   // the proxy's password
        "cHJveHl1c2VyOlByMHh5LVNlY3JldA", // base64 of "proxyuser:Pr0xy-Secret", as the proxy header has it
    };
    std::string echo;
    for (const std::string& secret : secrets)
        echo += "echo: " + secret + "\n";
    // The server stands as the proxy too: the request comes with its Basic credentials.
    int status = 200;
    TFakeHttpServer server([&](const std::string& head) {
        return std::optional<std::string>(TFakeHttpServer::Reply(
            "HTTP/1.1 " + std::to_string(status) + " Refused S3cr+t/p@ss=w&rd", echo + head,
            "X-Password: S3cr+t/p@ss=w&rd\r\nLocation: /?k=K3y+Value&p=S3cr%2bt%2fp%40ss%3dw%26rd\r\n"));
    });
    SmsOptions().ProxyServer = "127.0.0.1";
    SmsOptions().ProxyPort = server.port();
    SmsOptions().ProxyAuthFlag = true;
    SmsOptions().ProxyUsername = "proxyuser";
    SmsOptions().ProxyPassword = "Pr0xy-Secret";
    Operator.WebGate = "http://acct:P%40ss%3Aw0rd@sms.example/send?login=acct&password=S3cr%2Bt%2Fp%40ss%3Dw%26rd"
                       "&api_key=K3y+Value&to={phone}&text={message}";

    for (int code : {200, 403}) {
        status = code;
        const TTrace trace = Check(Operator, "+7 (916) 123-45-03", U("Проверка"));
        ASSERT_FALSE(server.requests().empty());
        EXPECT_NE(server.requests().back().find("Proxy-Authorization: Basic cHJveHl1c2VyOlByMHh5LVNlY3JldA=="),
                  std::string::npos);
        ASSERT_TRUE(code == 200 || trace.Outcome);
        const std::string all = trace.All() + (trace.Outcome ? trace.Outcome->Text : std::string());
        EXPECT_NE(all.find("echo: ***"), std::string::npos) << all;
        for (const std::string& secret : secrets)
            EXPECT_EQ(all.find(secret), std::string::npos) << code << ": " << secret << "\n" << all;
        for (const char* piece : {"S3cr", "K3y", "P@ss", "Pr0xy", "UzNjcit0", "SzN5IFZh", "OlByMHh5LVNl"})
            EXPECT_EQ(all.find(piece), std::string::npos) << code << ": " << piece << "\n" << all;
    }
}
