// Sending to other applications: desktop entries found by identifier, Exec lines, the private hand-over folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "shell/OVSendTo.h"
#include "support/OVQtTestSupport.h"

using namespace ov;

namespace {

// An applications folder of its own as $XDG_DATA_HOME, with no system folders.
class SendToTest : public ::testing::Test {
protected:
    // Saves both variables before overwriting them, so that TearDown can put them back for the
    // tests that run later in this process. Lookups then see only the two temporary roots: home_
    // as the user's folder and system_ as the single system one.
    void SetUp() override {
        oldHome_ = qgetenv("XDG_DATA_HOME");
        oldDirs_ = qgetenv("XDG_DATA_DIRS");
        qputenv("XDG_DATA_HOME", home_.path().toUtf8());
        qputenv("XDG_DATA_DIRS", system_.path().toUtf8());
        // QFile::open does not create missing folders, so writeEntry relies on both of these being
        // there.
        QDir().mkpath(home_.path() + "/applications");
        QDir().mkpath(system_.path() + "/applications");
    }
    void TearDown() override {
        qputenv("XDG_DATA_HOME", oldHome_);
        qputenv("XDG_DATA_DIRS", oldDirs_);
    }
    // Writes a minimal entry, with `body` supplying the keys under test, and returns its path. The
    // same id in the same root overwrites the earlier file. The text reaches the disk when `f` is
    // destroyed on return, so callers can look the entry up at once.
    QString writeEntry(const QTemporaryDir& root, const QString& id, const QString& body) {
        const QString path = root.path() + "/applications/" + id + ".desktop";
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(("[Desktop Entry]\nType=Application\nName=Test App\n" + body).toUtf8());
        return path;
    }
    // gtest builds a new fixture for each test, and QTemporaryDir deletes its folder when
    // destroyed, so entries never carry over from one test to the next.
    QTemporaryDir home_, system_;
    QByteArray oldHome_, oldDirs_;
};

}  // namespace

// The identifiers are in order of preference: the second one is found while it stands alone, then
// loses once the first is installed. Files are added between lookups, so an answer remembered from
// an earlier call would fail here.
TEST_F(SendToTest, FirstKnownIdentifierWinsAndHiddenEntriesDoNotCount) {
    writeEntry(system_, "com.orvane.blurwise", "Exec=true %f\n");
    EXPECT_EQ(OVFindExistingProgramID({"com.orvane.blurwisepro", "com.orvane.blurwise"}), "com.orvane.blurwise");
    writeEntry(system_, "com.orvane.blurwisepro", "Exec=true %f\n");
    EXPECT_EQ(OVFindExistingProgramID({"com.orvane.blurwisepro", "com.orvane.blurwise"}), "com.orvane.blurwisepro");
    // The user's own entry hides the system's one.
    writeEntry(home_, "com.orvane.blurwisepro", "Hidden=true\n");
    // The hidden entry ends the search for that identifier: the system copy is not used instead,
    // and the next identifier in the list is tried.
    EXPECT_EQ(OVFindExistingProgramID({"com.orvane.blurwisepro", "com.orvane.blurwise"}), "com.orvane.blurwise");
    EXPECT_FALSE(OVFindExistingProgramID({"com.adobe.Lightroom5", "com.adobe.Lightroom4"}));
    // Joined to the system applications folder, this path would lead to the entry written above.
    // It must be refused for its form, not because a file is missing.
    EXPECT_FALSE(OVDesktopEntryForIdentifier("../applications/com.orvane.blurwise"));
    EXPECT_FALSE(OVDesktopEntryForIdentifier(""));
}

TEST(ExecLine, QuotingAndFieldCodes) {
    struct Row {
        const char* exec;
        std::optional<QStringList> args;
    };
    // An unterminated quote gives nullopt, which is distinct from an empty list. In the fourth row
    // the double spaces separate only once, while the quoted empty string still counts as an
    // argument, giving three in all.
    const Row rows[] = {
        {"app --open", QStringList{"app", "--open"}},
        {"\"/opt/My App/bin/app\" -x", QStringList{"/opt/My App/bin/app", "-x"}},
        {"app \"say \\\"hi\\\"\"", QStringList{"app", "say \"hi\""}},
        {"app  \"\"  b", QStringList{"app", "", "b"}},
        {"app \"unterminated", std::nullopt},
    };
    for (const Row& r : rows) EXPECT_EQ(OVSplitExecLine(r.exec), r.args) << r.exec;
}

TEST_F(SendToTest, CommandForAFile) {
    const QString entry = writeEntry(home_, "org.test.viewer", "Exec=viewer --name=%c %i %U --pct=100%% %k\n");
    const QStringList cmd = OVDesktopEntryCommandForFile(entry, "/tmp/a b.tiff");
    // %c becomes the entry's Name and stays one argument despite its space, so codes are expanded
    // after the line is split. %i disappears because the entry has no Icon, %U becomes a file URL,
    // %% a single percent sign and %k the entry's own path.
    EXPECT_EQ(cmd, (QStringList{"viewer", "--name=Test App", "file:///tmp/a b.tiff", "--pct=100%", entry}));
    const QString plain = writeEntry(home_, "org.test.plain", "Exec=\"/usr/bin/my viewer\" %f\n");
    EXPECT_EQ(OVDesktopEntryCommandForFile(plain, "/x/y.tiff"), (QStringList{"/usr/bin/my viewer", "/x/y.tiff"}));
    // A line that cannot be split gives an empty command, the same result as an entry with no Exec
    // key below.
    const QString broken = writeEntry(home_, "org.test.broken", "Exec=\"oops\n");
    EXPECT_TRUE(OVDesktopEntryCommandForFile(broken, "/x/y.tiff").isEmpty());
    const QString none = writeEntry(home_, "org.test.none", "Comment=no exec\n");
    EXPECT_TRUE(OVDesktopEntryCommandForFile(none, "/x/y.tiff").isEmpty());
}

TEST_F(SendToTest, LaunchHandsTheFileToTheProgram) {
    QTemporaryDir out;
    const QString received = out.path() + "/received";
    // The backslashes pass through three readers. The file holds \\" around $0, the entry's string
    // rules reduce that to \", and the Exec quoting rules to a plain quote. The shell then runs cp
    // "$0" with the path from %f as $0, since the first argument after the -c script takes that
    // name.
    const QString entry =
        writeEntry(home_, "org.test.copier", "Exec=/bin/sh -c \"cp \\\\\"$0\\\\\" '" + received + "'\" %f\n");
    QFile src(out.path() + "/photo_edit.tiff");
    ASSERT_TRUE(src.open(QIODevice::WriteOnly));
    src.write("pixels");
    // Closing flushes the six bytes, so the launched program cannot copy a file that is still
    // empty.
    src.close();
    ASSERT_TRUE(OVOpenFileWithDesktopEntry(entry, src.fileName()));
    // The copy is made by another process, hence the polling. Waiting for the full size of
    // "pixels", 6, rather than for the file to exist avoids stopping between its creation and its
    // writing.
    EXPECT_TRUE(ovtest::runUntil([&] { return QFileInfo(received).size() == 6; }));
}

TEST(HandOver, PrivateFolderAndSafeNames) {
    const QString dir = OVHandOverDirectory();
    ASSERT_FALSE(dir.isEmpty());
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(dir).constData(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions: the owner has full
    // access, group and others none.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(OVHandOverDirectory(), dir);  // one folder for the process
    EXPECT_EQ(OVHandOverFilePath("Beach.jpg"), dir + "/Beach_edit.tiff");
    // Only the last extension is replaced, so earlier dots in the name survive.
    EXPECT_EQ(OVHandOverFilePath("my.holiday.png"), dir + "/my.holiday_edit.tiff");
    // Only the last path component is kept, so the result stays inside the hand-over folder
    // whatever the document's name holds.
    EXPECT_EQ(OVHandOverFilePath("../../etc/passwd"), dir + "/passwd_edit.tiff");
    EXPECT_EQ(OVHandOverFilePath(""), dir + "/Untitled_edit.tiff");
    // Two hand-overs of the same document use the same name.
    EXPECT_EQ(OVHandOverFilePath("Beach.jpg"), OVHandOverFilePath("Beach.jpg"));
}

TEST_F(SendToTest, ApplicationsAcceptingATypeFromEntriesAndMimeappsLists) {
    QTemporaryDir config;
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME"), oldConfigDirs = qgetenv("XDG_CONFIG_DIRS");
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    // Names a folder that does not exist, so the mimeapps.list written below is the only one found
    // through these two variables.
    qputenv("XDG_CONFIG_DIRS", (config.path() + "/none").toUtf8());
    // Unlike writeEntry, the id here includes the .desktop suffix and may hold a subfolder, which
    // is why the parent folder is made first.
    auto entry = [&](const QTemporaryDir& root, const QString& id, const QString& name, const QString& body) {
        QDir().mkpath(QFileInfo(root.path() + "/applications/" + id).path());
        QFile f(root.path() + "/applications/" + id);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(("[Desktop Entry]\nType=Application\nName=" + name + "\n" + body).toUtf8());
    };
    entry(system_, "zed.desktop", "Zed Viewer", "Exec=zed %f\nMimeType=image/png;image/tiff;\n");
    entry(system_, "gimp.desktop", "GNU Image Manipulation Program",
          "Exec=gimp %U\nMimeType=image/tiff;\nCategories=Graphics;2DGraphics;\n");
    entry(system_, "kde/darkroom.desktop", "Darkroom",
          "Exec=darkroom %f\nMimeType=image/tiff;\nCategories=Graphics;\n");
    entry(system_, "pngonly.desktop", "PNG Only", "Exec=p %f\nMimeType=image/png;\n");
    // This entry and the next two all claim image/tiff but must be left out: one is marked
    // NoDisplay, one has no Exec, and one has a TryExec program that does not exist.
    entry(system_, "hidden.desktop", "Hidden", "Exec=h %f\nMimeType=image/tiff;\nNoDisplay=true\n");
    entry(system_, "noexec.desktop", "No Exec", "MimeType=image/tiff;\n");
    entry(system_, "gone.desktop", "Gone", "Exec=g %f\nTryExec=/no/such/program\nMimeType=image/tiff;\n");
    // Has no MimeType, so it can appear only through the Added Associations of the list below.
    entry(system_, "added.desktop", "Added By List", "Exec=a %f\n");
    entry(system_, "removed.desktop", "Removed By List", "Exec=r %f\nMimeType=image/tiff;\n");
    // The user's own entry of the same id wins over the system's and takes it away.
    entry(system_, "shadowed.desktop", "Shadowed", "Exec=s %f\nMimeType=image/tiff;\n");
    entry(home_, "shadowed.desktop", "Shadowed", "Exec=s %f\nHidden=true\n");
    QFile list(config.path() + "/mimeapps.list");
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    // unknown.desktop has no entry file and must be passed over without a gap in the result.
    list.write(
        "[Added Associations]\nimage/tiff=added.desktop;unknown.desktop;\n"
        "[Removed Associations]\nimage/tiff=removed.desktop;\n"
        "[Default Applications]\nimage/tiff=zed.desktop\n");
    list.close();

    QStringList names;
    for (const OVApplicationEntry& app : OVApplicationsForMimeType("image/tiff")) names << app.name;
    // The default application leads although its name sorts last; the others follow in name order.
    EXPECT_EQ(names, (QStringList{"Zed Viewer", "Added By List", "Darkroom", "GNU Image Manipulation Program"}));
    QStringList ids;
    for (const OVApplicationEntry& app : OVApplicationsForMimeType("image/tiff", "Graphics")) ids << app.id;
    // A subfolder becomes part of the id, with the slash turned into a dash: kde/darkroom.desktop
    // is kde-darkroom.desktop. Being the default does not exempt Zed Viewer from the category
    // filter.
    EXPECT_EQ(ids, (QStringList{"kde-darkroom.desktop", "gimp.desktop"}));
    EXPECT_TRUE(OVApplicationsForMimeType("image/x-nothing").empty());
    qputenv("XDG_CONFIG_HOME", oldConfig);
    qputenv("XDG_CONFIG_DIRS", oldConfigDirs);
}

TEST(HandOver, StaleFoldersOfEndedRunsGoRunningOnesStay) {
    QTemporaryDir runtime;
    const QByteArray old = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    // A process that has ended: a child reaped at once.
    const pid_t ended = fork();
    // _exit ends the child without running the exit handlers and stdio flushing inherited from the
    // test program.
    if (ended == 0) _exit(0);
    ASSERT_GT(ended, 0);
    // Until it is reaped, an ended child keeps its process id as a zombie and could still pass for
    // a running process.
    waitpid(ended, nullptr, 0);
    const pid_t parent = getppid();  // running, and not this process
    struct Row {
        QString name;
        bool stays;
    };
    const Row rows[] = {{QString("crestel-handover-%1-AbC123").arg(ended), false},
                        {QString("crestel-handover-%1-XyZ789").arg(parent), true},
                        {QString("crestel-handover-%1-Mine00").arg(getpid()), true},
                        {"crestel-handover-AbC123", true},  // no owner in the name: not ours to judge
                        {"other-folder", true}};
    for (const Row& r : rows) {
        // The inner folder and the file make each folder non-empty, so a stale one goes only if
        // its contents are removed too.
        ASSERT_TRUE(QDir(runtime.path()).mkpath(r.name + "/inner"));
        QFile f(runtime.path() + "/" + r.name + "/x_edit.tiff");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    OVRemoveStaleHandOverFolders();
    for (const Row& r : rows)
        EXPECT_EQ(QFileInfo(runtime.path() + "/" + r.name).exists(), r.stays) << r.name.toStdString();
    qputenv("XDG_RUNTIME_DIR", old);
}

TEST(HandOver, WatchedLaunchTellsWhyItFailed) {
    struct Row {
        QString program;
        QStringList args;
        bool ok;
        const char* reason;
    };
    const Row rows[] = {{"/bin/sh", {"-c", "exit 0"}, true, ""},
                        {"/bin/sh", {"-c", "exit 3"}, false, "status 3"},
                        {"no-such-program-here", {}, false, "no-such-program-here"}};
    for (const Row& r : rows) {
        // Stays empty until the callback runs, which keeps "not told yet" apart from "told that it
        // failed".
        std::optional<std::pair<bool, QString>> told;
        OVLaunchWatched(r.program, r.args, [&](bool ok, const QString& reason) { told.emplace(ok, reason); });
        ASSERT_TRUE(ovtest::runUntil([&] { return told.has_value(); })) << r.program.toStdString();
        EXPECT_EQ(told->first, r.ok) << r.program.toStdString();
        // The reason is matched as a fragment. Every string contains the empty one, so the
        // successful row puts no condition on the text.
        EXPECT_TRUE(told->second.contains(r.reason)) << told->second.toStdString();
    }
}
