#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "record_store/PackedTexts.h"

class QSqlDatabase;
class QSqlQuery;

// A connection text as it may be shown or logged: a password it holds becomes ***
// ("postgresql://cafe:***@host/db", "password=***"). Also for texts that quote one.
QString MaskedConnectionText(const QString& text);

// Everything that differs between the engines behind the connection: how the connection text
// is read, the schema's case rule, how a write is locked, how desks are kept apart. The
// operations never ask which engine they run on; they use what this gives.
//
// SQLite: the connection text is a file path; one desk; a write holds the whole file.
// PostgreSQL: a postgresql:// URI or libpq key=value text; several desks on one server; a
// write locks the rows it re-checks, and each change is announced to the other desks.
class Engine {
  public:
    virtual ~Engine() = default;

    // The engine a connection text names: PostgreSQL for "postgresql://", "postgres://" or
    // key=value text with a dbname, SQLite (a file) otherwise.
    static std::unique_ptr<Engine> For(const QString& connectionText);

    virtual QString DriverName() const = 0;
    virtual bool IsFile() const = 0;  // the database is one local file (backups copy it)
    virtual bool SharedByDesks() const = 0;
    // What the operator reads: "count.db（本机文件）", "cafe@192.168.0.2:5432/cafe（服务器）".
    virtual QString Describe(const QString& connectionText) const = 0;

    // Points db at the text. createIfAbsent only for the default file. False with a reason.
    virtual bool Configure(QSqlDatabase& db, const QString& connectionText, bool createIfAbsent,
                           QString* error) const = 0;
    // How long the window's connection waits (ms): for a lock another desk holds, for any
    // statement (the server ends it and says so), and for any answer at all, after which the
    // network is taken as gone and the connection broken.
    static constexpr int kWindowLockMs = 500;
    static constexpr int kWindowStatementMs = 700;
    static constexpr int kWindowSilenceMs = 1200;

    // Whose connection it is: the window's waits a few hundred ms at most for any statement
    // (a lock included) and is told so; the worker's, beside the window, may wait longer.
    enum class Side { Window, Worker };
    // Run once the connection is open (time limits for waiting on locks and statements).
    virtual bool Prepare(QSqlDatabase& db, Side side, QString* error) const = 0;
    // Breaks the open connection from another thread, so that a statement waiting for a
    // network that has gone silent returns at once; empty when there is nothing to break.
    virtual std::function<void()> Breaker(QSqlDatabase& db) const;
    // The engine's part of Tcount and Tmoney (Schema.cpp makes them): the name column with the
    // case rule (names unique without regard to case), and what runs before the tables and
    // after them.
    struct TableRules {
        QString nameColumn;
        QStringList before;
        QStringList after;
    };
    virtual TableRules Tables() const = 0;

    // Run before a statement whose rows are read is prepared. A connection to a file learns of
    // another program's change of the schema only when a statement runs, and Qt's SQLite driver
    // sizes each row by the columns the statement had when it was prepared: a "select *"
    // prepared on the old schema would be read past its end once a column was added.
    virtual void CatchUpSchema(QSqlDatabase& db) const = 0;

    // A write transaction whose commit will go through: SQLite's BEGIN EXCLUSIVE; on
    // PostgreSQL a transaction whose lock waits end after a second.
    virtual bool BeginWrite(QSqlDatabase& db, QString* error) const = 0;
    // Appended to a select that re-checks a row inside a write: locks it until the commit.
    virtual QString RowLock() const = 0;
    // Appended to a select of the rows a billing pass writes: locks them, leaving out those
    // another desk holds (they are billed at a later pass instead of failing this one).
    virtual QString SkipLocked() const = 0;
    // Run before the journal's next row is numbered, so two desks never number it alike.
    virtual QString JournalLock() const = 0;
    // A question only one desk may ask at a time (the midnight question for a machine).
    virtual bool TryClaim(QSqlDatabase& db, const QString& key) const = 0;
    virtual void ReleaseClaim(QSqlDatabase& db, const QString& key) const = 0;

    // The name of the notification other desks' changes arrive on; empty: none.
    virtual QString ChangeChannel() const = 0;
    // Where nothing announces changes (a file another program may write): a number that differs
    // between two reads on one connection exactly when another connection committed in between.
    // nullopt when the engine announces its changes instead, or the number cannot be read.
    virtual std::optional<qint64> DataVersion(QSqlDatabase& db) const = 0;

    // The quickest way the engine has to walk many rows and to run one statement once per row
    // (the billing pass). Texts in, texts out; null reads as empty. The portable way is Qt's;
    // SQLite may use the driver's own handle (see CAFE_SQLITE_FAST_PATH).
    virtual bool Walk(QSqlDatabase& db, const QString& sql, const QStringList& values,
                      const std::function<void(const QString* row, int columns)>& visit,
                      QString* error) const;
    // The first column of every row, packed: a long list of names for one view. Null reads as
    // empty.
    virtual bool WalkColumn(QSqlDatabase& db, const QString& sql, const QStringList& values,
                            PackedTexts* out, QString* error) const;
    // Qt's way of walking the rows of an executed query, the one loop every caller shares:
    // each row to visit as texts (null reads as empty); false with the error when not every
    // row could be read.
    static bool WalkRows(QSqlQuery& q,
                         const std::function<void(const QString* row, int columns)>& visit,
                         QString* error);
  protected:
    // Qt's way, with the rows read from the server one at a time (forwardOnly) or all at once.
    bool WalkQt(QSqlDatabase& db, const QString& sql, const QStringList& values,
                const std::function<void(const QString* row, int columns)>& visit,
                QString* error, bool forwardOnly) const;

  public:
    class RowStatement {
      public:
        virtual ~RowStatement() = default;
        // Binds values in the order the statement names its parameters, runs it.
        virtual bool Exec(const QStringList& values, int* rowsAffected, QString* error) = 0;
    };
    virtual std::unique_ptr<RowStatement> PrepareRowStatement(QSqlDatabase& db, const QString& sql,
                                                              QString* error) const;

    // Many rows of one table written with their guards (the billing pass): each row is its
    // key, the texts its guard columns must still hold, then the texts its set columns get.
    // A row is left alone when it no longer meets the condition or its guards, when its set
    // columns already hold those texts, or when another desk holds it (it is written by a
    // later pass instead of failing this one).
    struct GuardedRows {
        QString table, key, condition;
        QStringList guards, sets;
    };
    // Runs inside the caller's open transaction. written: the indexes of the rows changed.
    // False on a failure, with written holding what stays once committed: on SQLite the rows
    // before the failing one (one statement per row); on PostgreSQL none, as the whole batch
    // is one statement and a failed statement undoes its transaction.
    virtual bool WriteGuardedRows(QSqlDatabase& db, const GuardedRows& shape,
                                  const std::vector<QStringList>& rows,
                                  std::vector<size_t>* written, QString* error) const;
};
