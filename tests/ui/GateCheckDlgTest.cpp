// The operator check from the operators window: a build-only check shows the
// request with its secrets masked, "Копировать" puts the report on the
// clipboard, and neither the queue nor the history learns of it; "Прервать"
// and closing the dialog cancel a check that waits on a silent gateway.
#include "WindowFixture.h"
#include "engine/HttpClient.h"
#include "engine/StdSmsSender.h"
#include "ui/dialogs/GateCheckDlg.h"
#include "ui/dialogs/SmsSendersForm.h"

#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QTreeView>

#include <filesystem>
#include <thread>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A gateway that takes connections and never answers (nobody accepts them).
class TSilentGateway {
public:
    TSilentGateway()
    {
        Fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(Fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(Fd, 8) != 0 ||
            getsockname(Fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "no listening socket";
        Port = ntohs(address.sin_port);
    }
    ~TSilentGateway() { close(Fd); }
    int Fd = -1;
    int Port = 0;
};

class TGateCheckDlgTest : public TWindowTest {
protected:
    TStdSmsSender* AddWebOperator(const std::string& url)
    {
        auto* sender = new TStdSmsSender;
        sender->SetName(U("Тестовый"));
        sender->GateType = TStdSmsSender::WebGateType;
        sender->WebGate = url;
        SmsManager().AddSmsSender(sender);
        return sender;
    }
    // Opens the check from the operators window; `drive` works the shown dialog.
    void RunCheck(std::function<void(TGateCheckDlg&)> drive)
    {
        TSmsSendersForm::Open(Main.get());
        TSmsSendersForm* form = TSmsSendersForm::Existing();
        ASSERT_TRUE(SelectRow(form->findChild<QTreeView*>("SmsSendersListView"), QStringLiteral("Тестовый")));
        Ui.Dialog([&](QDialog& dialog) { drive(dynamic_cast<TGateCheckDlg&>(dialog)); });
        ASSERT_TRUE(Trigger(form, "CheckAction"));
        ASSERT_EQ(Ui.Calls.back().Text, QStringLiteral("GateCheckDlg"));
    }
    static void Click(TGateCheckDlg& dialog, const char* button)
    {
        auto* b = dialog.findChild<QPushButton*>(QString::fromLatin1(button));
        ASSERT_TRUE(b && b->isEnabled()) << button;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    static bool Finish(TGateCheckDlg& dialog)
    {
        QSignalSpy finished(&dialog, &TGateCheckDlg::CheckFinished);
        return finished.wait(60000);
    }
};

} // namespace

TEST_F(TGateCheckDlgTest, BuildOnlyShowsTheMaskedRequestCopiesItAndQueuesNothing)
{
    TStdSmsSender* sender = AddWebOperator("http://acct:Pw-One@127.0.0.1:9/send?to={phone}&text={message}&pwd=Pw-Two");
    auto* contact = new TContact;
    contact->SetName(U("Иван"));
    contact->PhoneNumber = "+79001112233";
    contact->SmsSender = sender;
    SmsManager().AddContact(contact);

    QString report;
    RunCheck([&](TGateCheckDlg& dialog) {
        // The phone of the operator's contact, a dated test text.
        EXPECT_EQ(dialog.findChild<QLineEdit*>("PhoneEdit")->text(), QStringLiteral("+79001112233"));
        EXPECT_TRUE(dialog.findChild<QLineEdit*>("TextEdit")->text().startsWith(QStringLiteral("Проверка Тестовый ")));
        EXPECT_TRUE(dialog.findChild<QLabel*>("NoteLabel")->text().contains(QStringLiteral("ни в очередь, ни в историю")));
        dialog.findChild<QLineEdit*>("TextEdit")->setText(QStringLiteral("Привет"));
        Click(dialog, "BuildButton");
        ASSERT_TRUE(Finish(dialog));
        report = dialog.ReportText();
        Click(dialog, "CopyButton");
        EXPECT_EQ(QApplication::clipboard()->text(), report);
        Click(dialog, "CloseButton");
    });
    EXPECT_TRUE(report.contains(
        QStringLiteral("GET http://acct:***@127.0.0.1:9/send?to=%2B79001112233&text=%CF%F0%E8%E2%E5%F2&pwd=***")))
        << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("Итог: запрос построен, ничего не отправлено."))) << report.toStdString();
    EXPECT_FALSE(report.contains(QStringLiteral("Pw-One")) || report.contains(QStringLiteral("Pw-Two")));
    EXPECT_EQ(SmsManager().Queue.Count(), 0);
    EXPECT_FALSE(std::filesystem::exists(Data.dir().path() + "/SmsHistory.txt"));
}

TEST_F(TGateCheckDlgTest, StopAndCloseCancelACheckWaitingOnASilentGateway)
{
    // Without the cancel the request would wait far longer than the test does.
    const THttpSettings saved = HttpSettings();
    THttpSettings patient = saved;
    patient.TotalTimeoutMs = 600000;
    SetHttpSettings(patient);
    TSilentGateway gateway;
    AddWebOperator("http://127.0.0.1:" + std::to_string(gateway.Port) + "/send?to={phone}");
    auto requestBuilt = [](TGateCheckDlg& dialog) {
        return QTest::qWaitFor([&] { return dialog.ReportText().contains(QStringLiteral("GET http://")); }, 60000);
    };

    QString report;
    RunCheck([&](TGateCheckDlg& dialog) {
        dialog.findChild<QLineEdit*>("PhoneEdit")->setText(QStringLiteral("5"));
        Click(dialog, "SendButton");
        ASSERT_TRUE(requestBuilt(dialog));
        EXPECT_TRUE(dialog.Running());
        Click(dialog, "StopButton");
        ASSERT_TRUE(Finish(dialog));
        report = dialog.ReportText();
        // A second check, left running when the dialog is closed.
        Click(dialog, "SendButton");
        ASSERT_TRUE(requestBuilt(dialog));
        Click(dialog, "CloseButton");
    });
    EXPECT_TRUE(report.contains(QStringLiteral("Итог: проверка прервана."))) << report.toStdString();
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(60000)); // the closed dialog's check ended too
    SetHttpSettings(saved);
    EXPECT_EQ(SmsManager().Queue.Count(), 0);
    EXPECT_FALSE(std::filesystem::exists(Data.dir().path() + "/SmsHistory.txt"));
}

namespace {

// A gateway that answers one request with a refusal echoing the password it
// was given, decoded, in its status line, a header and the body.
class TEchoGateway : public TSilentGateway {
public:
    TEchoGateway()
        : Server([this] {
              const int client = accept(Fd, nullptr, nullptr);
              if (client < 0)
                  return;
              char buffer[4096];
              (void)!read(client, buffer, sizeof buffer);
              const std::string body = "password=S3cr+t/p@ss=w&rd; base64 UzNjcit0L3BAc3M9dyZyZA==\n";
              const std::string reply = "HTTP/1.1 403 Bad password S3cr+t/p@ss=w&rd\r\nX-Echo: S3cr%2bt%2fp%40ss%3dw%26rd\r\n"
                                        "Content-Length: " + std::to_string(body.size()) +
                                        "\r\nConnection: close\r\n\r\n" + body;
              (void)!write(client, reply.data(), reply.size());
              close(client);
          })
    {
    }
    ~TEchoGateway() { Server.join(); }
    std::thread Server;
};

} // namespace

// What the dialog shows and "Копировать" copies never holds the secret, in
// whatever form the gateway gives it back; the status under the buttons neither.
TEST_F(TGateCheckDlgTest, AReplyEchoingTheDecodedPasswordShowsAndCopiesItMasked)
{
    TEchoGateway gateway;
    AddWebOperator("http://127.0.0.1:" + std::to_string(gateway.Port) +
                   "/send?login=acct&password=S3cr%2Bt%2Fp%40ss%3Dw%26rd&to={phone}&text={message}");
    QString report, status;
    RunCheck([&](TGateCheckDlg& dialog) {
        dialog.findChild<QLineEdit*>("PhoneEdit")->setText(QStringLiteral("+7 (916) 123-45-03"));
        Click(dialog, "SendButton");
        ASSERT_TRUE(Finish(dialog));
        Click(dialog, "CopyButton");
        report = QApplication::clipboard()->text();
        status = dialog.findChild<QLabel*>("StatusLabel")->text();
        Click(dialog, "CloseButton");
    });
    EXPECT_TRUE(report.contains(QStringLiteral("password=***;"))) << report.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("403"))) << status.toStdString();
    for (const QString& text : {report, status})
        for (const char* secret : {"S3cr", "s3cr", "UzNjcit0L3BAc3M9dyZy"})
            EXPECT_FALSE(text.contains(QString::fromLatin1(secret))) << secret << "\n" << text.toStdString();
}
