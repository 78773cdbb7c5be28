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
    void errorReports_data();
    void errorReports();
    void httpServerModeSendsNothing();
    void developerTable();
    void noAddressSaidOnce();
    void noKeyAtPoll();
    void deploymentFile_data();
    void deploymentFile();
    void undecodableValuesJournalled();
};
