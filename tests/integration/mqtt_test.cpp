// MQTT publishing against a private mosquitto broker on a free loopback port, as a hub sees
// it: discovery, retained values, the service's availability, and a broker that goes away
// and comes back.

#include "service/mqtt_publisher.h"
#include "support/cli_run.h"
#include "support/files.h"
#include "support/loopback.h"
#include "support/sim_process.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <mosquitto.h>

#include <csignal>
#include <map>
#include <memory>
#include <mutex>

namespace
{

// A mosquitto of the test's own: anonymous, no persistence, so a restart forgets everything.
class Broker
{
public:
    Broker() : m_port(closedLocalPort())
    {
        writeTestFile(m_dir.filePath("mosquitto.conf"),
                      QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true\n"
                                     "persistence false\n")
                          .arg(m_port)
                          .toUtf8(),
                      0644);
    }
    ~Broker() { stop(); }
    void start()
    {
        m_process.start(QStringLiteral("/usr/sbin/mosquitto"),
                        {QStringLiteral("-c"), m_dir.filePath("mosquitto.conf")});
        ASSERT_TRUE(m_process.waitForStarted());
        ASSERT_TRUE(pollUntil([this] {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, quint16(m_port));
            return s.waitForConnected(200);
        })) << "the broker did not come up";
    }
    void stop()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    int port() const { return m_port; }

private:
    QTemporaryDir m_dir;
    int m_port;
    QProcess m_process;
};

// A hub's view: the last payload of every topic, and every payload each topic ever had.
class Subscriber
{
public:
    explicit Subscriber(int port)
    {
        mosquitto_lib_init();
        m_client = mosquitto_new(nullptr, true, this);
        mosquitto_reconnect_delay_set(m_client, 1, 1, false);
        mosquitto_connect_callback_set(m_client, [](mosquitto *m, void *, int rc) {
            if (rc == 0)
                mosquitto_subscribe(m, nullptr, "#", 0);
        });
        mosquitto_message_callback_set(
            m_client, [](mosquitto *, void *self, const mosquitto_message *msg) {
                auto *s = static_cast<Subscriber *>(self);
                std::lock_guard lock(s->m_mutex);
                const QByteArray payload(static_cast<const char *>(msg->payload), msg->payloadlen);
                s->m_last[QString::fromUtf8(msg->topic)] = payload;
                s->m_all[QString::fromUtf8(msg->topic)].append(payload);
            });
        mosquitto_connect_async(m_client, "127.0.0.1", port, 10);
        mosquitto_loop_start(m_client);
    }
    ~Subscriber()
    {
        mosquitto_disconnect(m_client);
        mosquitto_loop_stop(m_client, false);
        mosquitto_destroy(m_client);
    }
    QByteArray last(const QString &topic) const
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_last.find(topic);
        return it == m_last.end() ? QByteArray() : it->second;
    }
    QList<QByteArray> all(const QString &topic) const
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_all.find(topic);
        return it == m_all.end() ? QList<QByteArray>() : it->second;
    }
    bool sees(const QString &topic, const QByteArray &payload) const
    {
        return pollUntil([&] { return last(topic) == payload; });
    }
    void forget()
    {
        std::lock_guard lock(m_mutex);
        m_last.clear();
        m_all.clear();
    }

private:
    mosquitto *m_client;
    mutable std::mutex m_mutex;
    std::map<QString, QByteArray> m_last;
    std::map<QString, QList<QByteArray>> m_all;
};

ControllerView tank(double ph, RegulationState heater)
{
    ControllerView c;
    c.status.id = 17;
    c.status.connected = true;
    c.version = QStringLiteral("3.10-2");
    c.sensors.append({1, QStringLiteral("pH-Wert"), QStringLiteral("pH"), ph, 2,
                      QStringLiteral("7.25 pH"), QDateTime::currentDateTime()});
    c.regulations.append({2, 1, QStringLiteral("Heater"), heater});
    return c;
}

const QString kDiscovery = QStringLiteral("homeassistant/sensor/ostracom_17_sensor1/config");

// A broker, a hub subscribed to everything, and a publisher connected to the broker.
struct MqttRig {
    Broker broker;
    std::unique_ptr<Subscriber> hub;
    std::unique_ptr<MqttPublisher> publisher;
    void connect()
    {
        broker.start();
        hub = std::make_unique<Subscriber>(broker.port());
        publisher = std::make_unique<MqttPublisher>(
            MqttAddress{QStringLiteral("127.0.0.1"), broker.port(), false}, std::nullopt,
            QString());
        ASSERT_EQ(publisher->start().toStdString(), "");
        ASSERT_TRUE(pollUntil([&] { return publisher->connected(); }))
            << publisher->problem().toStdString();
    }
};

TEST(Mqtt, aHubDiscoversTheSensorsAndGetsEachCyclesValues)
{
    MqttRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.connect());
    Subscriber &hub = *rig.hub;
    {
        MqttPublisher &publisher = *rig.publisher;
        publisher.publish({tank(7.254, RegulationState::Normal)});
        EXPECT_TRUE(hub.sees("ostracom/status", "online"));
        EXPECT_TRUE(hub.sees("ostracom/17/sensor/1", "7.25")) << "in the display's decimals";
        EXPECT_TRUE(hub.sees("ostracom/17/regulation/2-1", "normal"));
        EXPECT_TRUE(hub.sees("ostracom/17/connection", "online"));
        const QJsonObject config = QJsonDocument::fromJson(hub.last(kDiscovery)).object();
        EXPECT_EQ(config.value("state_topic").toString(), "ostracom/17/sensor/1");
        EXPECT_EQ(config.value("unit_of_measurement").toString(), "pH");
        EXPECT_EQ(config.value("unique_id").toString(), "ostracom_17_sensor1");
        EXPECT_FALSE(hub.last("homeassistant/sensor/ostracom_17_regulation2_1/config").isEmpty());
        EXPECT_FALSE(
            hub.last("homeassistant/binary_sensor/ostracom_17_connection/config").isEmpty());

        publisher.publish({tank(7.5, RegulationState::Alarm)});
        EXPECT_TRUE(hub.sees("ostracom/17/regulation/2-1", "alarm"));
        EXPECT_EQ(hub.all(kDiscovery).size(), 1) << "discovery once per connection";
        rig.publisher.reset();
    }
    EXPECT_TRUE(hub.sees("ostracom/status", "offline")) << "a service that ends says so";
}

TEST(Mqtt, aBrokerThatGoesAwayNeitherHoldsUpACycleNorGetsOldValuesReplayed)
{
    MqttRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.connect());
    Subscriber &hub = *rig.hub;
    MqttPublisher &publisher = *rig.publisher;
    Broker &broker = rig.broker;
    publisher.publish({tank(7.1, RegulationState::Normal)});
    ASSERT_TRUE(hub.sees("ostracom/17/sensor/1", "7.10"));

    broker.stop();
    ASSERT_TRUE(pollUntil([&] { return !publisher.connected(); }));
    EXPECT_FALSE(publisher.problem().isEmpty()) << "the lost connection is told";
    QElapsedTimer cycle;
    cycle.start();
    publisher.publish({tank(6.6, RegulationState::Warning)}); // while the broker is away
    EXPECT_LT(cycle.elapsed(), 1000) << "generous ceiling: publishing must not wait for a broker";

    hub.forget();
    broker.start();
    ASSERT_TRUE(pollUntil([&] { return publisher.connected(); }, 90000)) << "reconnects by itself";
    EXPECT_TRUE(hub.sees("ostracom/status", "online"));
    EXPECT_TRUE(pollUntil([&] { return !hub.last(kDiscovery).isEmpty(); }))
        << "discovery again for a broker that forgot it";
    publisher.publish({tank(7.3, RegulationState::Normal)});
    EXPECT_TRUE(hub.sees("ostracom/17/sensor/1", "7.30"));
    EXPECT_FALSE(hub.all("ostracom/17/sensor/1").contains("6.60")) << "not replayed";
}

TEST(Mqtt, addressesAndLoginFiles)
{
    const struct {
        const char *text;
        bool ok;
        const char *host;
        int port;
        bool tls;
    } addresses[] = {
        {"mqtt://broker.local", true, "broker.local", 1883, false},
        {"mqtts://broker.local:9000", true, "broker.local", 9000, true},
        {"mqtts://[::1]", true, "::1", 8883, true},
        {"mqtt://u:secret@broker", false, "", 0, false}, // credentials go in a file
        {"mqtt://broker:70000", false, "", 0, false},
        {"http://broker", false, "", 0, false},
        {"mqtt://broker\n", false, "", 0, false},
    };
    for (const auto &a : addresses) {
        QString problem;
        const auto parsed = parseMqttAddress(QString::fromLatin1(a.text), &problem);
        EXPECT_EQ(parsed.has_value(), a.ok) << a.text;
        if (parsed) {
            EXPECT_EQ(parsed->host, a.host);
            EXPECT_EQ(parsed->port, a.port);
            EXPECT_EQ(parsed->tls, a.tls);
        } else {
            EXPECT_FALSE(problem.isEmpty()) << a.text;
            EXPECT_FALSE(problem.contains("secret")) << "a password never shows";
        }
    }

    QTemporaryDir dir;
    const QString path = dir.filePath("login");
    ASSERT_TRUE(writeTestFile(path, "hub\ngeheim 1\n", 0640));
    QString problem;
    EXPECT_FALSE(readMqttLogin(path, &problem)) << "a file others may read is refused";
    EXPECT_TRUE(problem.contains("600"));
    ASSERT_TRUE(writeTestFile(path, "hub\ngeheim 1\n"));
    const auto login = readMqttLogin(path, &problem);
    ASSERT_TRUE(login);
    EXPECT_EQ(login->user, "hub");
    EXPECT_EQ(login->password, "geheim 1");
}

TEST(Mqtt, pollPublishesEachDownloadAndArchivesEverythingWhileTheBrokerIsAway)
{
    ensureCoreApplication();
    Broker broker;
    broker.start();
    Subscriber hub(broker.port());
    SimProcess sim;
    ASSERT_TRUE(sim.launch({"--quiet", "--interval", "1"}));
    QTemporaryDir data;
    const QStringList global{"--data-dir", data.path(), "--lang", "ENGLISH"};
    WatchedCli poll(global + QStringList{"poll", "--controller",
                                         QStringLiteral("tcp:127.0.0.1:%1").arg(sim.port()),
                                         "--interval", "1", "--mqtt",
                                         QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port())});
    ASSERT_TRUE(poll.started());
    const QString value = QStringLiteral("ostracom/1234/sensor/1");
    EXPECT_TRUE(pollUntil([&] {
        return !hub.last("homeassistant/sensor/ostracom_1234_sensor1/config").isEmpty();
    })) << "the emulated controller's sensor is announced";
    EXPECT_TRUE(pollUntil([&] { return !hub.last(value).isEmpty(); }));

    broker.stop();
    QThread::sleep(3); // cycles go on while the broker is away
    hub.forget();
    broker.start();
    EXPECT_TRUE(pollUntil([&] { return !hub.last(value).isEmpty(); }, 90000))
        << "publishing resumes";
    poll.signal(SIGTERM);
    ASSERT_TRUE(poll.finish(30000));
    const QString &output = poll.output();
    EXPECT_TRUE(output.contains("mqtt: connected")) << output.toStdString();

    // Every record the cycles archived is in the archive, the time without broker included.
    int archived = 0;
    auto it = QRegularExpression(QStringLiteral("archived (\\d+)")).globalMatch(output);
    while (it.hasNext())
        archived += it.next().captured(1).toInt();
    EXPECT_GT(archived, 3);
    const CliRun csv = runCli(global + QStringList{"export", "--controller", "1234"});
    ASSERT_EQ(csv.exitCode, 0) << csv.err.toStdString();
    EXPECT_EQ(csv.out.count(QStringLiteral(",1234,")), archived);
}

} // namespace
