// Creating, upgrading and refusing databases, and a PostgreSQL server that goes away.

#include "model/error_text.h"
#include "store/archive_spool.h"
#include "store/database.h"
#include "store/datadir.h"
#include "support/temp_db.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace
{

// The column names of a table, in order, separated by blanks; in lower case, since
// PostgreSQL folds unquoted names. Its row key is not one of the program's columns.
QString columnsOf(TempDb &db, const char *table)
{
    if (db.backend() == Backend::Postgres)
        return db
            .exec("SELECT string_agg(column_name, ' ' ORDER BY ordinal_position) FROM "
                  "information_schema.columns WHERE table_name = lower(?) AND "
                  "column_name <> 'rowid'",
                  {table})
            .toString();
    return db
        .exec("SELECT group_concat(name, ' ') FROM (SELECT name FROM pragma_table_info(?) "
              "ORDER BY cid)",
              {table})
        .toString()
        .toLower();
}

int schemaVersion(TempDb &db)
{
    if (db.backend() == Backend::Postgres)
        return db.exec("SELECT VERSION FROM OSTRACOM_SCHEMA").toInt();
    return db.exec("PRAGMA user_version").toInt();
}

void setSchemaVersion(TempDb &db, int version)
{
    if (db.backend() == Backend::Postgres) {
        db.exec("CREATE TABLE OSTRACOM_SCHEMA (VERSION INTEGER NOT NULL)");
        db.exec("INSERT INTO OSTRACOM_SCHEMA VALUES (?)", {version});
        return;
    }
    db.exec(QStringLiteral("PRAGMA user_version = %1").arg(version));
}

bool hasIndex(TempDb &db, const char *name)
{
    if (db.backend() == Backend::Postgres)
        return db.count("pg_indexes", "indexname = lower(?)", {name}) == 1;
    return db.count("sqlite_master", "type = 'index' AND name = ?", {name}) == 1;
}

// Changes whenever anything is written: the file's hash, or the next transaction number
// of the server, which only a writing transaction takes.
QByteArray writeMark(TempDb &db)
{
    if (db.backend() == Backend::Postgres) {
        // Every row written carries the writing transaction's id (other tests share the
        // server, so its transaction counter says nothing about this database): the ids of
        // every table's rows, and of the tables themselves for changes of the schema.
        return db
            .exec("SELECT coalesce(string_agg(c.relname || ':' || c.xmin::text || '=' || "
                  "coalesce((xpath('/row/x/text()', query_to_xml(format('SELECT "
                  "string_agg(xmin::text, '','' ORDER BY xmin::text) AS x FROM %I', "
                  "c.relname), false, true, '')))[1]::text, ''), ';' ORDER BY c.relname), '') "
                  "FROM pg_class c WHERE c.relkind = 'r' AND c.relnamespace = "
                  "current_schema()::regnamespace")
            .toByteArray();
    }
    return TempDb::fileHash(db.path());
}

QString englishOf(TempDb &db, const char *german)
{
    return db.exec("SELECT ENGLISH FROM HYDOLANG WHERE Deutsch = ?", {german}).toString();
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// The text of the StoreError that opening `location` throws.
QString refusal(const QString &location)
{
    try {
        Database db(location);
    } catch (const StoreError &e) {
        return errorText(e.error());
    }
    ADD_FAILURE() << location.toStdString() << " was opened";
    return QString();
}

// The tables as the first schema version made them, with a few rows in each.
void createVersionOneDatabase(TempDb &db)
{
    const char *statements[] = {
        "CREATE TABLE TARVELON (TARVELONID INTEGER NOT NULL, KALIBSTRING TEXT)",
        "CREATE TABLE HYDOREGELUNG (TARVELONID INTEGER NOT NULL, HYDOSENSORID INTEGER NOT NULL, "
        "HYDOVORGANG INTEGER NOT NULL, sw_UntereWarnung REAL, sw_obereWarnung REAL, "
        "beschreibung TEXT)",
        "CREATE TABLE HYDOARCHIVE (TARVELONID INTEGER NOT NULL, ASID INTEGER NOT NULL, "
        "DATUM TEXT NOT NULL, WERT REAL, BEMERKUNG TEXT)",
        "CREATE TABLE OSTRACOM (OSTRACOMID INTEGER NOT NULL, email_servername TEXT, "
        "email_receiver TEXT, email_sender TEXT, email_username TEXT, email_passwort TEXT, "
        "email_enabled INTEGER, langtype TEXT)",
        "CREATE TABLE HYDOLANG (Deutsch TEXT NOT NULL, ENGLISH TEXT)",
        "CREATE TABLE HYDOLANGTYPE (LANGTYPE TEXT NOT NULL)",
        "INSERT INTO TARVELON VALUES (17, 'ABCD')",
        "INSERT INTO HYDOREGELUNG VALUES (17, 1, 1, 6.5, 8.5, 'Becken links')",
        "INSERT INTO HYDOARCHIVE VALUES (17, 1, '2026-12-04 23:10:05', 7.25, NULL)",
        "INSERT INTO HYDOARCHIVE VALUES (17, 2, '2026-12-04 23:10:05', 24.5, NULL)",
        // Two logbook notes in one second, which the second version no longer allows.
        "INSERT INTO HYDOARCHIVE VALUES (-1, 0, '2026-12-04 10:00:00', 100, 'Filter gereinigt')",
        "INSERT INTO HYDOARCHIVE VALUES (-1, 0, '2026-12-04 10:00:00', 100, 'Wasserwechsel')",
        "INSERT INTO HYDOARCHIVE VALUES (-1, 0, '2026-12-04 10:00:01', 100, 'Futter')",
        "INSERT INTO OSTRACOM VALUES (-1, 'mail.example', 'a@example', 'b@example', 'u', 'p', 1, "
        "'DEUTSCH')",
        "INSERT INTO HYDOLANG VALUES ('Warnung', 'Caution')",
        "INSERT INTO HYDOLANGTYPE VALUES ('DEUTSCH')",
        "INSERT INTO HYDOLANGTYPE VALUES ('ENGLISH')",
    };
    db.exec("BEGIN");
    for (const char *s : statements)
        db.exec(QString::fromUtf8(s));
    setSchemaVersion(db, 1);
    db.exec("COMMIT");
    db.close();
}

} // namespace

class StoreSchema : public ::testing::TestWithParam<Backend>
{
protected:
    TempDb tmp{TempDb::Start::Empty, GetParam()};
};

OSTRACOM_ON_EVERY_BACKEND(StoreSchema);

TEST_P(StoreSchema, newDatabaseHasItsTablesTheirColumnsAndTheSeedRows)
{
    Database db(tmp.path());
    EXPECT_EQ(columnsOf(tmp, "TARVELON"), "tarvelonid kalibstring");
    EXPECT_EQ(columnsOf(tmp, "HYDOREGELUNG"), "tarvelonid hydosensorid hydovorgang "
                                              "sw_unterewarnung sw_oberewarnung beschreibung");
    EXPECT_EQ(columnsOf(tmp, "HYDOARCHIVE"), "tarvelonid asid datum wert bemerkung");
    EXPECT_EQ(columnsOf(tmp, "OSTRACOM"),
              "ostracomid email_servername email_receiver email_sender email_username "
              "email_passwort email_enabled langtype stale_alarm_seconds mail_max_age_seconds");
    EXPECT_EQ(columnsOf(tmp, "HYDOLANG"), "deutsch english");
    EXPECT_EQ(columnsOf(tmp, "HYDOLANGTYPE"), "langtype");
    EXPECT_EQ(schemaVersion(tmp), Database::kSchemaVersion);
    if (GetParam() == Backend::Sqlite) {
        EXPECT_EQ(tmp.exec("PRAGMA journal_mode").toString(), "wal");
    }
    EXPECT_TRUE(hasIndex(tmp, "HYDOARCHIVE_SENSOR_DATUM_WERT"));
    EXPECT_TRUE(hasIndex(tmp, "HYDOARCHIVE_LOGBOOK_SECOND"));

    EXPECT_EQ(db.languageSetting(), QStringLiteral("ENGLISH"));
    const auto mail = db.mailSettings();
    ASSERT_TRUE(mail.has_value());
    EXPECT_EQ(mail->enabled, 0);
    EXPECT_TRUE(mail->servername.isEmpty());
    EXPECT_EQ(englishOf(tmp, "Fehler beim  Versenden der E-Mail: "), "Error sending the e-mail: ");
    // A key holding carriage returns arrives decoded.
    EXPECT_EQ(tmp.count("HYDOLANG", "Deutsch = ?",
                        {QStringLiteral("Tarvelon kann nicht hinzugefügt werden.\r\r"
                                        "Benötigt wird Version ")}),
              1);
    EXPECT_GT(tmp.count("HYDOLANG"), 300);
}

TEST_P(StoreSchema, secondOpenChangesNothing)
{
    Database{tmp.path()}; // opened and closed again
    // Any row or table written, seed rows included, changes the mark.
    const QByteArray before = writeMark(tmp);
    tmp.close();
    {
        Database again(tmp.path());
        Database attached(tmp.path(), Database::Mode::Attach);
    }
    EXPECT_EQ(writeMark(tmp), before);
}

TEST_P(StoreSchema, upgradeFromVersionOneKeepsEveryRow)
{
    createVersionOneDatabase(tmp);
    QList<QPair<qint64, qint64>> progress;
    Database::setUpgradeProgress([&](qint64 done, qint64 total) {
        progress.append({done, total});
    });
    Database{tmp.path()};
    Database::setUpgradeProgress({});
    // The archive's sensors (the logbook's rows among them) are summarised one by one.
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last().first, progress.last().second);

    EXPECT_EQ(schemaVersion(tmp), Database::kSchemaVersion);
    EXPECT_EQ(tmp.count("TARVELON", "TARVELONID = 17 AND KALIBSTRING = 'ABCD'"), 1);
    EXPECT_EQ(tmp.count("HYDOREGELUNG", "beschreibung = 'Becken links'"), 1);
    EXPECT_EQ(tmp.count("HYDOARCHIVE", "TARVELONID = 17"), 2);
    EXPECT_EQ(tmp.count("HYDOARCHIVE_SUMMARY_3600", "TARVELONID = 17 AND N = 1"), 2)
        << "the summaries were filled from the rows already archived";
    EXPECT_EQ(tmp.count("HYDOARCHIVE_SUMMARY_60"), 2) << "logbook entries are not summarised";
    EXPECT_EQ(tmp.count("OSTRACOM"), 1) << "the settings row exists and is not doubled";
    EXPECT_EQ(tmp.exec("SELECT langtype FROM OSTRACOM").toString(), "DEUTSCH");
    EXPECT_EQ(tmp.count("HYDOLANGTYPE"), 2);

    // The alarm quality starts plain and keeps what is stored, updated in place.
    {
        Database db(tmp.path());
        EXPECT_EQ(db.staleAlarmSeconds(), 0);
        EXPECT_FALSE(db.alarmQuality(17, 1, 1).has_value());
        db.saveAlarmQuality(17, 1, 1, {0.25, 30, 600});
        db.saveAlarmQuality(17, 2, 4, {0, 5, 0});
        db.saveAlarmQuality(17, 1, 1, {0.5, 30, 900});
        db.saveStaleAlarmSeconds(1800);
        EXPECT_EQ(db.alarmQuality(17, 1, 1), (AlarmQuality{0.5, 30, 900}));
        const auto rows = db.alarmQualities(17);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[1].sensor * 10 + rows[1].regulation, 24);
        EXPECT_EQ(rows[1].quality, (AlarmQuality{0, 5, 0}));
        EXPECT_EQ(db.staleAlarmSeconds(), 1800);
        EXPECT_EQ(db.mailSettings()->servername, "mail.example") << "the settings row is kept";
    }
    EXPECT_EQ(tmp.count("OSTRACOM"), 1);

    // All three notes survive; the one that shared a second moved to the next free one.
    auto noteTime = [&](const char *note) {
        return tmp.exec("SELECT DATUM FROM HYDOARCHIVE WHERE BEMERKUNG = ?", {note}).toString();
    };
    EXPECT_EQ(tmp.count("HYDOARCHIVE", "TARVELONID = -1"), 3);
    EXPECT_EQ(noteTime("Filter gereinigt"), "2026-12-04 10:00:00");
    EXPECT_EQ(noteTime("Futter"), "2026-12-04 10:00:01");
    EXPECT_EQ(noteTime("Wasserwechsel"), "2026-12-04 10:00:02");
}

TEST_P(StoreSchema, upgradeFromVersionFiveKeepsTheSummariesAndThenCountsADownloadOnce)
{
    const auto record = [](const char *datum, double wert) {
        return ArchiveRecord{QString::fromLatin1(datum), wert, 17, 1};
    };
    {
        Database db(tmp.path());
        db.appendArchive({record("2026-12-04 23:10:05", 7.25), record("2026-12-04 23:10:35", 7.5)});
    }
    // As the previous version left it: no batch flag, an insert trigger that counts every row.
    if (GetParam() == Backend::Sqlite) {
        const QString flag = QStringLiteral(
            "NOT EXISTS (SELECT 1 FROM HYDOARCHIVE_SUMMARY_BATCH WHERE ACTIVE <> 0) AND ");
        QString trigger = tmp.exec("SELECT sql FROM sqlite_master WHERE name = "
                                   "'HYDOARCHIVE_SUMMARY_INSERT'")
                              .toString();
        ASSERT_TRUE(trigger.contains(flag)) << trigger.toStdString();
        tmp.exec("DROP TRIGGER HYDOARCHIVE_SUMMARY_INSERT");
        tmp.exec("DROP TABLE HYDOARCHIVE_SUMMARY_BATCH");
        tmp.exec(trigger.remove(flag));
        tmp.exec("PRAGMA user_version = 5");
    } else {
        tmp.exec("UPDATE OSTRACOM_SCHEMA SET VERSION = 5");
    }
    tmp.exec("INSERT INTO HYDOARCHIVE (TARVELONID, ASID, DATUM, WERT) VALUES "
             "(17, 1, '2026-12-04 23:10:50', 8)");
    const QStringList summaries = tmp.summaryRows();
    tmp.close();

    bool refilled = false;
    Database::setUpgradeProgress([&](qint64, qint64) { refilled = true; });
    {
        Database db(tmp.path());
        EXPECT_FALSE(refilled) << "the summaries are kept, not computed anew";
        EXPECT_EQ(tmp.summaryRows(), summaries);
        EXPECT_EQ(db.appendArchive({record("2026-12-04 23:10:55", 9)}, Database::SkipExisting::Yes),
                  1);
    }
    Database::setUpgradeProgress({});
    EXPECT_EQ(schemaVersion(tmp), Database::kSchemaVersion);
    EXPECT_EQ(tmp.rows("SELECT N, SUMWERT, LASTWERT FROM HYDOARCHIVE_SUMMARY_3600"),
              (QList<QVariantList>{{4, 31.75, 9}}));
}

TEST_P(StoreSchema, upgradeAddsSeedTextsButKeepsEditedTranslations)
{
    TempDb tmp(TempDb::Start::Prepared, GetParam());
    tmp.exec("DELETE FROM HYDOLANG WHERE Deutsch IN ('Heizen', 'Kühlen')");
    tmp.exec("UPDATE HYDOLANG SET ENGLISH = 'Caution' WHERE Deutsch = 'Warnung'");
    tmp.exec("UPDATE HYDOLANG SET ENGLISH = ? WHERE Deutsch = 'Alarm'", {"Alarm???"});
    tmp.exec("UPDATE HYDOLANG SET ENGLISH = NULL WHERE Deutsch = 'Dose'");
    tmp.exec("INSERT INTO HYDOLANG (Deutsch, ENGLISH) VALUES ('Eigener Text', 'Own text')");
    tmp.close();

    Database{tmp.path()};
    EXPECT_EQ(englishOf(tmp, "Heizen"), "Heat");
    EXPECT_EQ(englishOf(tmp, "Kühlen"), "Cool");
    EXPECT_EQ(englishOf(tmp, "Warnung"), "Caution");
    EXPECT_EQ(englishOf(tmp, "Alarm"), "Alarm") << "an unknown-text marker is not a translation";
    EXPECT_EQ(englishOf(tmp, "Dose"), "Socket");
    EXPECT_EQ(englishOf(tmp, "Eigener Text"), "Own text");
    EXPECT_EQ(tmp.count("HYDOLANG", "Deutsch = 'Warnung'"), 1);
}

TEST_P(StoreSchema, unusableDatabasesAreRefusedWithTheirReasonAndLeftUnchanged)
{
    const struct {
        const char *what;
        std::function<void(TempDb &)> prepare;
        QStringList says;
        bool fileOnly = false;
    } cases[] = {
        {"newer schema version",
         [](TempDb &t) {
             t.exec("CREATE TABLE LATER (x INTEGER)");
             setSchemaVersion(t, Database::kSchemaVersion + 1);
         },
         {"version 7"}},
        {"table lacking a column",
         [](TempDb &t) { t.exec("CREATE TABLE HYDOARCHIVE (TARVELONID INTEGER, DATUM TEXT)"); },
         {"HYDOARCHIVE", "ASID"}},
        {"damaged pages",
         [](TempDb &t) {
             t.exec("CREATE TABLE T (a INTEGER, b TEXT)");
             t.exec("CREATE INDEX T_AB ON T (a, b)");
             t.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < "
                    "399) INSERT INTO T SELECT i, printf('%.60c', 'x') || i FROM n");
             t.close();
             // Scribble over the middle of the index and table pages.
             QFile f(t.path());
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             ASSERT_GT(f.size(), 4 * 4096);
             f.seek(3 * 4096 + 100);
             f.write(QByteArray(300, '\xff'));
         },
         {"damaged"},
         true},
    };
    for (const auto &c : cases) {
        if (c.fileOnly && GetParam() != Backend::Sqlite)
            continue;
        SCOPED_TRACE(c.what);
        TempDb tmp(TempDb::Start::Empty, GetParam());
        c.prepare(tmp);
        const QByteArray before = writeMark(tmp);
        tmp.close();
        const QString message = refusal(tmp.path());
        for (const QString &part : c.says + QStringList{tmp.path()})
            EXPECT_TRUE(message.contains(part)) << message.toStdString();
        EXPECT_EQ(writeMark(tmp), before);
        EXPECT_FALSE(QFile::exists(tmp.path() + "-wal"));
    }
}

// What a PostgreSQL address may hold, and the kinds of a refused connection: the poller
// waits for a server that does not answer; a wrong address, role or database needs the user.
// No message repeats a secret of the address, wherever it was put.
TEST(StorePostgreSQL, addressesAreCheckedAndRefusalsHaveTheirKind)
{
    TempDb tmp(TempDb::Start::Empty, Backend::Postgres);
    const QUrl good(tmp.path());
    QUrl unknownDb(good);
    unknownDb.setPath("/no_such_database");
    QUrl withPassword(good);
    withPassword.setPassword("geheim");
    const QString base = good.toString();
    // Address: refused before any connection, by Database::addressProblem as well.
    enum class Refused { Address, Busy, Missing };
    const struct {
        QString location;
        Refused by;
        const char *says; // nullptr: the text of the part is not repeated
    } cases[] = {
        {withPassword.toString(), Refused::Address, "PGPASSWORD"},
        {base + "?password=geheim", Refused::Address, ".pgpass"},
        {base + "?sslpassword=geheim", Refused::Address, ".pgpass"},
        {base + "?krbsrvname=geheim", Refused::Address, "krbsrvname"},
        {base + "?geheim", Refused::Address, nullptr},
        {base + "?sslmode=require;geheim", Refused::Address, "sslmode"},
        {"postgresql://postgres@127.0.0.1:99999/geheim", Refused::Address, "65535"},
        {"postgresql://postgres@127.0.0.1:geheim/x", Refused::Address, "65535"},
        {"postgresql://postgres:2024/geheim@127.0.0.1", Refused::Address, "PGPASSWORD"},
        {"postgres://u:geheim@h/x", Refused::Address, "postgresql://"},
        {"postgresql://postgres@127.0.0.1:1/ostracom", Refused::Busy, "127.0.0.1:1"},
        {unknownDb.toString(), Refused::Missing, "no_such_database"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.location.toStdString());
        const QString problem = errorText(Database::addressProblem(c.location));
        try {
            Database db(c.location);
            ADD_FAILURE() << "opened";
        } catch (const StoreError &e) {
            const auto kind = c.by == Refused::Busy      ? StoreError::Kind::Busy
                              : c.by == Refused::Missing ? StoreError::Kind::Missing
                                                         : StoreError::Kind::Other;
            EXPECT_EQ(e.kind(), kind) << e.what();
            EXPECT_EQ(problem.isEmpty(), c.by != Refused::Address) << problem.toStdString();
            const QString text = errorText(e.error());
            if (c.says) {
                EXPECT_TRUE(text.contains(c.says)) << e.what();
            }
            EXPECT_FALSE(text.contains("geheim")) << e.what();
        }
    }
    Database db(base + "?connect_timeout=5&sslmode=disable");
    EXPECT_EQ(db.languages(), (QStringList{"DEUTSCH", "ENGLISH"}));
    // Reopened from its own name, as the language table and the spool do.
    EXPECT_EQ(Database(db.location()).location(), db.location());
}

// Checked without a server: an address names itself by what it holds, never a password, even
// one with a '/' that splits it where a database name would stand, nor a decoded line break.
TEST(StoreAddress, theLocationOfAnAddressHoldsNoPasswordNorLineBreak)
{
    const struct {
        const char *address;
        const char *location; // nullptr: refused
    } cases[] = {
        {"postgresql://Ost%72acom@DB.example:5433/archiv?sslmode=require",
         "postgresql://Ostracom@db.example:5433/archiv?sslmode=require"},
        {"postgresql://postgres:2024/geheim@dbhost", nullptr},
        {"postgresql://postgres:geheim@dbhost/archiv", nullptr},
        {"postgresql://dbhost/archiv?sslmode=%0A", nullptr},
        {"postgresql://postgres%0A@dbhost/archiv", nullptr},
        {"postgresql://dbhost/archiv%0A", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        const auto text = Database::locationText(QString::fromLatin1(c.address));
        const QString *found = std::get_if<QString>(&text);
        const QString location = found ? *found : QString();
        const QString problem = found ? QString() : errorText(std::get<Error>(text));
        EXPECT_EQ(location, QString::fromLatin1(c.location));
        EXPECT_EQ(problem.isEmpty(), c.location != nullptr);
        EXPECT_FALSE((location + problem).contains(QLatin1String("geheim")));
    }
}

TEST(StoreFolders, dataDirectoryIsCreatedAndNamesTheDatabaseAndUnusableOnesAreRefused)
{
    TempDb tmp; // folders and files, which only SQLite has
    const QString dir = tmp.filePath("a/b");
    EXPECT_EQ(prepareDataDirectory(dir), dir);
    EXPECT_TRUE(QFileInfo(dir).isDir());
    EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList())
        << "the write test leaves nothing behind";

    // A regular file where a folder should be stops root as well as anyone else.
    const QString blocker = tmp.filePath("plain-file");
    writeFile(blocker, "x");
    const QString dataDir = blocker + "/data";
    try {
        prepareDataDirectory(dataDir);
        FAIL() << "a folder below a file was accepted";
    } catch (const StoreError &e) {
        EXPECT_TRUE(errorText(e.error()).contains(dataDir)) << e.what();
        EXPECT_TRUE(errorText(e.error()).contains(blocker + " is a file")) << e.what();
    }
    EXPECT_TRUE(refusal(blocker + "/ostracom.db").contains(blocker));
    EXPECT_TRUE(refusal(tmp.dir()).contains("is a folder"));
}

TEST_P(StoreSchema, eachThreadGetsItsOwnConnectionClosedWhenTheThreadEnds)
{
    TempDb tmp(TempDb::Start::Prepared, GetParam());
    Database db(tmp.path());
    const QString mine = db.connection().connectionName();
    const qsizetype before = QSqlDatabase::connectionNames().size();
    QString theirs;
    QStringList languages;
    std::thread worker([&] {
        theirs = db.connection().connectionName();
        languages = db.languages();
    });
    worker.join();
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(languages, (QStringList{"DEUTSCH", "ENGLISH"}));
    EXPECT_EQ(QSqlDatabase::connectionNames().size(), before) << "the worker's connection closed";
    EXPECT_EQ(db.connection().connectionName(), mine) << "the same thread keeps its connection";
}

// A server that drops the connection (restarted, or the network gone) makes the archive
// busy: the spool keeps the records, and the next cycle opens a new connection.
TEST(StorePostgreSQL, aLostConnectionKeepsRecordsInTheSpoolUntilTheNextCycle)
{
    TempDb tmp(TempDb::Start::Prepared, Backend::Postgres);
    Database db(tmp.path());
    ArchiveSpool spool(db, tmp.dir());
    ASSERT_EQ(spool.store({{"2026-04-01 10:00:00", 7.0, 5, 1}}).written, 1);
    tmp.exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = "
             "current_database() AND pid <> pg_backend_pid()");

    const ArchiveSpool::Result lost = spool.store({{"2026-04-01 10:00:10", 7.1, 5, 1}});
    EXPECT_TRUE(lost.busy) << errorText(lost.error).toStdString();
    EXPECT_EQ(lost.spooled, 1);
    const ArchiveSpool::Result next = spool.store({{"2026-04-01 10:00:20", 7.2, 5, 1}});
    EXPECT_TRUE(next.error.ok()) << errorText(next.error).toStdString();
    EXPECT_EQ(next.written, 2);
    EXPECT_EQ(tmp.count("HYDOARCHIVE", "TARVELONID = 5"), 3);
    EXPECT_EQ(tmp.exec("SELECT sum(N) FROM HYDOARCHIVE_SUMMARY_60 WHERE TARVELONID = 5").toInt(),
              3);
}
