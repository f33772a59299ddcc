/*
 * Turns a scan into a model by running one or two of the project's programs in a temporary folder,
 * then moves the result to its final name. The constructor only plans the steps; start launches
 * the first, and each process's finished signal leads through stepEnded to the next step or to
 * finish. Output read on the way drives the progress callback. The object needs a running Qt event
 * loop, and process_ is non-null just while a step runs.
 */
#include "linux/model_build.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>

namespace {

// Stages the programs print, for the bar; more only make it grow.
const int kMeshStages = 10;   // LumvekConvert 3, LumvekMake 7
const int kPointStages = 8;
const int kMessageLines = 6;  // of a failing program's standard error

// Empty lines are dropped before counting, so a final newline doesn't use up one of the lines.
// Text with nothing else in it gives an empty string, which stepEnded replaces by a message of its
// own.
QString lastLines(const QByteArray& text, int count) {
    QStringList lines = QString::fromLocal8Bit(text).split('\n', Qt::SkipEmptyParts);
    while (lines.size() > count) lines.removeFirst();
    return lines.join('\n');
}

}  // namespace

// LUMVEK_BUILD wins and is taken without a look at the disk. Next comes a sibling of the viewer's
// folder, as in a build tree: /b/linux/../points/LumvekPoints becomes /b/points/LumvekPoints. The
// viewer's own folder is the last resort.
QString projectProgram(const QString& name, const QString& folder) {
    const QByteArray build = qgetenv("LUMVEK_BUILD");
    if (!build.isEmpty()) return QFile::decodeName(build) + "/" + folder + "/" + name;
    const QString own = QCoreApplication::applicationDirPath();
    const QString tree = own + "/../" + folder + "/" + name;
    if (QFileInfo(tree).isExecutable()) return QFileInfo(tree).canonicalFilePath();
    return own + "/" + name;
}

ModelBuild::ModelBuild(const std::string& scan, ScanKind kind, const std::string& entry, Progress progress,
                       Ended ended)
    : scan_(scan), entry_(entry), progress_(std::move(progress)), ended_(std::move(ended)) {
    const QString entryName = QFile::decodeName(entry.c_str());
    // The folder lies beside the final file so that the rename in stepEnded stays within one file
    // system; rename fails across two. Qt replaces the XXXXXX by a unique ending.
    folder_ = std::make_unique<QTemporaryDir>(QFileInfo(entryName).path() +
                                              QString("/.build-%1-XXXXXX").arg(QCoreApplication::applicationPid()));
    const QString in = QFile::decodeName(scan.c_str());
    // A name that starts with "-" would be taken for an option.
    const QString input = QFileInfo(in).absoluteFilePath();
    const QString model = folder_->filePath("model.lv");
    if (kind == ScanKind::Points) {
        steps_.push_back({projectProgram("LumvekPoints", "points"), {input, model}});
        shown_.total = kPointStages;
    } else {
        const QString mesh = folder_->filePath("mesh.ply");
        steps_.push_back({projectProgram("LumvekConvert", "convert"), {input, mesh}});
        steps_.push_back({projectProgram("LumvekMake", "make"), {mesh, model}});
        shown_.total = kMeshStages;
    }
}

ModelBuild::~ModelBuild() { cancel(); }

// Reports a folder that couldn't be made, and a first program that won't start, through its return
// value; ended_ isn't called for these.
bool ModelBuild::start(QString* error) {
    if (!folder_->isValid()) {
        *error = "can't make a build folder in " + QFileInfo(QFile::decodeName(entry_.c_str())).path();
        return false;
    }
    return startStep(error);
}

bool ModelBuild::startStep(QString* error) {
    const Step& s = steps_[step_];
    // Both buffers belong to one step: readOutput counts the stages in all of output_, so a
    // leftover would be counted twice.
    output_.clear();
    errors_.clear();
    process_ = new QProcess(this);
    // Its own process group, so that Cancel stops whatever it started too;
    // and it goes when the viewer does, however that ends.
    process_->setChildProcessModifier([] {
        // Runs in the child before the program is loaded. The group's number becomes the child's
        // process id, which cancel relies on.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    connect(process_, &QProcess::readyReadStandardOutput, this, [this] { readOutput(); });
    connect(process_, &QProcess::readyReadStandardError, this,
            [this] { errors_ += process_->readAllStandardError(); });
    connect(process_, &QProcess::finished, this,
            [this](int status, QProcess::ExitStatus how) { stepEnded(status, how == QProcess::CrashExit); });
    process_->start(s.program, s.arguments);
    if (!process_->waitForStarted()) {
        *error = "can't start " + s.program + ": " + process_->errorString();
        delete process_;
        process_ = nullptr;
        return false;
    }
    shown_.stage = QFileInfo(s.program).fileName();
    if (progress_) progress_(shown_);
    return true;
}

// A stage opens with "Text... " and closes with "Done."; the label is the
// program and the last stage opened.
void ModelBuild::readOutput() {
    // The whole output is parsed again at each read, so a "Done." split between two reads is still
    // counted, and counted once.
    output_ += process_->readAllStandardOutput();
    const QString text = QString::fromLocal8Bit(output_);
    const int done = (int)text.count("Done.");
    QString stage;
    for (const QString& line : text.split('\n')) {
        const int dots = line.lastIndexOf("...");
        if (dots < 0) continue;
        const QString head = line.left(dots + 3).trimmed();
        // Looks for an earlier stage on the same line: "Reading... Sorting..." has its inner dots
        // at 7, and the text from 11 on is "Sorting...".
        const int inner = head.lastIndexOf("... ", head.size() - 4);
        stage = inner >= 0 ? head.mid(inner + 4) : head;
    }
    if (!stage.isEmpty()) shown_.stage = QFileInfo(steps_[step_].program).fileName() + ": " + stage;
    // If the first program closed 3 stages and the second has closed 2, this is 5 of 10. An
    // eleventh would raise the total to 11.
    shown_.done = stagesBefore_ + done;
    if (shown_.done > shown_.total) shown_.total = shown_.done;
    if (progress_) progress_(shown_);
}

void ModelBuild::stepEnded(int status, bool crashed) {
    // Takes in what arrived since the last read, before the process is let go.
    readOutput();
    errors_ += process_->readAllStandardError();
    const QString program = QFileInfo(steps_[step_].program).fileName();
    // The process is still emitting the signal that led here, so it can't be deleted at once.
    process_->deleteLater();
    process_ = nullptr;
    if (crashed || status != 0) {
        QString message = lastLines(errors_, kMessageLines);
        if (message.isEmpty())
            message = crashed ? program + " stopped abnormally." : program + QString(" ended with status %1.").arg(status);
        finish(false, message);
        return;
    }
    stagesBefore_ = shown_.done;
    if (++step_ < steps_.size()) {
        QString error;
        // start has long returned by now, so a later step that won't start is reported through
        // ended_.
        if (!startStep(&error)) finish(false, error);
        return;
    }
    const QByteArray model = QFile::encodeName(folder_->filePath("model.lv"));
    // Replaces an older file of that name in one step; a reader finds the old model or the new
    // one, not a part.
    if (::rename(model.constData(), entry_.c_str()) != 0) {
        finish(false, program + " wrote no model.");
        return;
    }
    finish(true, QString());
}

void ModelBuild::finish(bool ok, const QString& message) {
    // The folder and any mesh in it are gone before the callback runs.
    folder_->remove();
    if (ended_) ended_(ok, message);
}

void ModelBuild::cancel() {
    if (process_) {
        // Disconnected first, or the wait below would deliver finished and run stepEnded for a
        // build being given up. Cancelling therefore doesn't call ended_.
        process_->disconnect(this);
        const qint64 pid = process_->processId();
        // A negative number means the whole group. The test keeps out 0, which would signal the
        // viewer's own group.
        if (pid > 0) ::kill(-(pid_t)pid, SIGKILL);
        process_->kill();
        // Waits without a time limit, so that the program has ended before its folder is removed.
        process_->waitForFinished(-1);
        delete process_;
        process_ = nullptr;
    }
    if (folder_) folder_->remove();
}

bool ModelBuild::running() const { return process_ != nullptr; }

qint64 ModelBuild::processId() const { return process_ ? process_->processId() : 0; }
