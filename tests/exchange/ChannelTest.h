/*
 * Declares the Qt Test class for the polling channel's cases: each private slot runs as a test,
 * except that one with the suffix _data is not a test itself but fills the table whose rows drive
 * the slot of the same name.
 */
#pragma once
#include <QObject>

class ChannelTest : public QObject {
    Q_OBJECT
private slots:
    void pollOnlyWhenIdle();
    void failedPoll_data();
    void failedPoll();
    void pauseCountsDown();
    void stopNoticeIgnoresOutcome();
    void idleParameters_data();
    void idleParameters();
    void notRegisteredStops();
    void emptyReplyFreesChannel();
    void forSigningPostsResult();
    void resultAnsweredWithNextCommand();
    void tickDuringCommandDropped_data();
    void tickDuringCommandDropped();
    void signOutcomeAfterStop_data();
    void signOutcomeAfterStop();
    void closingGivesUpAPost();
    void errorReports_data();
    void errorReports();
    void httpServerModeSendsNothing();
    void developerTable();
    void noAddressSaidOnce();
    void noKeyAtPoll_data();
    void noKeyAtPoll();
    void deploymentFile_data();
    void deploymentFile();
    void undecodableValuesJournalled();
};
