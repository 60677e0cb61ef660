// Sending to other applications: desktop entries found by identifier, Exec lines, the private hand-over folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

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
    void SetUp() override {
        oldHome_ = qgetenv("XDG_DATA_HOME");
        oldDirs_ = qgetenv("XDG_DATA_DIRS");
        qputenv("XDG_DATA_HOME", home_.path().toUtf8());
        qputenv("XDG_DATA_DIRS", system_.path().toUtf8());
        QDir().mkpath(home_.path() + "/applications");
        QDir().mkpath(system_.path() + "/applications");
    }
    void TearDown() override {
        qputenv("XDG_DATA_HOME", oldHome_);
        qputenv("XDG_DATA_DIRS", oldDirs_);
    }
    QString writeEntry(const QTemporaryDir& root, const QString& id, const QString& body) {
        const QString path = root.path() + "/applications/" + id + ".desktop";
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(("[Desktop Entry]\nType=Application\nName=Test App\n" + body).toUtf8());
        return path;
    }
    QTemporaryDir home_, system_;
    QByteArray oldHome_, oldDirs_;
};

}  // namespace

TEST_F(SendToTest, FirstKnownIdentifierWinsAndHiddenEntriesDoNotCount) {
    writeEntry(system_, "com.orvane.blurwise", "Exec=true %f\n");
    EXPECT_EQ(OVFindExistingProgramID({"com.orvane.blurwisepro", "com.orvane.blurwise"}), "com.orvane.blurwise");
    writeEntry(system_, "com.orvane.blurwisepro", "Exec=true %f\n");
    EXPECT_EQ(OVFindExistingProgramID({"com.orvane.blurwisepro", "com.orvane.blurwise"}), "com.orvane.blurwisepro");
    // The user's own entry hides the system's one.
    writeEntry(home_, "com.orvane.blurwisepro", "Hidden=true\n");
    EXPECT_EQ(OVFindExistingProgramID({"com.orvane.blurwisepro", "com.orvane.blurwise"}), "com.orvane.blurwise");
    EXPECT_FALSE(OVFindExistingProgramID({"com.adobe.Lightroom5", "com.adobe.Lightroom4"}));
    EXPECT_FALSE(OVDesktopEntryForIdentifier("../applications/com.orvane.blurwise"));
    EXPECT_FALSE(OVDesktopEntryForIdentifier(""));
}

TEST(ExecLine, QuotingAndFieldCodes) {
    struct Row {
        const char* exec;
        std::optional<QStringList> args;
    };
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
    EXPECT_EQ(cmd, (QStringList{"viewer", "--name=Test App", "file:///tmp/a b.tiff", "--pct=100%", entry}));
    const QString plain = writeEntry(home_, "org.test.plain", "Exec=\"/usr/bin/my viewer\" %f\n");
    EXPECT_EQ(OVDesktopEntryCommandForFile(plain, "/x/y.tiff"), (QStringList{"/usr/bin/my viewer", "/x/y.tiff"}));
    const QString broken = writeEntry(home_, "org.test.broken", "Exec=\"oops\n");
    EXPECT_TRUE(OVDesktopEntryCommandForFile(broken, "/x/y.tiff").isEmpty());
    const QString none = writeEntry(home_, "org.test.none", "Comment=no exec\n");
    EXPECT_TRUE(OVDesktopEntryCommandForFile(none, "/x/y.tiff").isEmpty());
}

TEST_F(SendToTest, LaunchHandsTheFileToTheProgram) {
    QTemporaryDir out;
    const QString received = out.path() + "/received";
    const QString entry =
        writeEntry(home_, "org.test.copier", "Exec=/bin/sh -c \"cp \\\\\"$0\\\\\" '" + received + "'\" %f\n");
    QFile src(out.path() + "/photo_edit.tiff");
    ASSERT_TRUE(src.open(QIODevice::WriteOnly));
    src.write("pixels");
    src.close();
    ASSERT_TRUE(OVOpenFileWithDesktopEntry(entry, src.fileName()));
    EXPECT_TRUE(ovtest::runUntil([&] { return QFileInfo(received).size() == 6; }));
}

TEST(HandOver, PrivateFolderAndSafeNames) {
    const QString dir = OVHandOverDirectory();
    ASSERT_FALSE(dir.isEmpty());
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(dir).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(OVHandOverDirectory(), dir);  // one folder for the process
    EXPECT_EQ(OVHandOverFilePath("Beach.jpg"), dir + "/Beach_edit.tiff");
    EXPECT_EQ(OVHandOverFilePath("my.holiday.png"), dir + "/my.holiday_edit.tiff");
    EXPECT_EQ(OVHandOverFilePath("../../etc/passwd"), dir + "/passwd_edit.tiff");
    EXPECT_EQ(OVHandOverFilePath(""), dir + "/Untitled_edit.tiff");
    // Two hand-overs of the same document use the same name.
    EXPECT_EQ(OVHandOverFilePath("Beach.jpg"), OVHandOverFilePath("Beach.jpg"));
}
