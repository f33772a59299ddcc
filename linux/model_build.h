// A model built from a scan in the background by the project's own
// programs, each a child process: LumvekConvert then LumvekMake for a mesh,
// LumvekPoints for point files. The programs are taken from $LUMVEK_BUILD
// (a build folder: its convert/, make/ and points/) when that is set, else
// from the build tree beside the viewer's own folder, else from the
// viewer's own folder, as installed. Their progress lines ("Reading...
// Done.") give the stages. The model is written in a build folder of its
// own and renamed into the cache entry only when complete; a failed or
// cancelled build leaves nothing.
#pragma once
#include "linux/scan_files.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>

class QProcess;
class QTemporaryDir;

struct BuildProgress {
    QString stage;   // the program and what it is doing, for the user
    int done = 0;    // stages finished
    int total = 1;   // stages expected in all (at least done)
};

class ModelBuild : public QObject {
public:
    // When it ends: ok, or the message for the user (the failing program's
    // last lines on standard error).
    using Ended = std::function<void(bool ok, const QString& message)>;
    using Progress = std::function<void(const BuildProgress&)>;

    ModelBuild(const std::string& scan, ScanKind kind, const std::string& entry, Progress progress, Ended ended);
    ~ModelBuild() override;  // cancels a build that is still running
    // Starts the first program; false with *error when it can't.
    bool start(QString* error);
    // Kills the running program with its children; nothing is left.
    void cancel();
    bool running() const;
    const std::string& scan() const { return scan_; }
    const std::string& entry() const { return entry_; }
    // The process id of the running program, or 0.
    qint64 processId() const;

    ModelBuild(const ModelBuild&) = delete;
    ModelBuild& operator=(const ModelBuild&) = delete;

private:
    struct Step {
        QString program;
        QStringList arguments;
    };
    bool startStep(QString* error);
    void readOutput();
    void stepEnded(int status, bool crashed);
    void finish(bool ok, const QString& message);

    std::string scan_, entry_;
    Progress progress_;
    Ended ended_;
    std::unique_ptr<QTemporaryDir> folder_;
    std::vector<Step> steps_;
    size_t step_ = 0;
    QProcess* process_ = nullptr;
    QByteArray output_, errors_;
    BuildProgress shown_;
    int stagesBefore_ = 0;  // finished by the earlier steps
};

// Where a program of the project is found, as ModelBuild looks for it;
// `folder` is its folder in a build tree ("make", "convert", "points").
QString projectProgram(const QString& name, const QString& folder);
