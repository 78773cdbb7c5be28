/*
 * Declares a Qt Test class whose private slots are run in declaration order; a slot ending in
 * _data supplies the rows for the slot that shares its name.
 */
#pragma once
#include <QObject>

class ClientTest : public QObject {
    Q_OBJECT
private slots:
    void getDeliversLater();
    void bodyCharset_data();
    void bodyCharset();
    void postDeliversLater();
    void refusedConnection();
    void noAnswerTimesOut();
    void serverCredentials();
    void wrongCredentialsEndIn401();
    void proxyStep();
    void errorTexts_data();
    void errorTexts();
    void droppedConnectionIsOneAttempt_data();
    void droppedConnectionIsOneAttempt();
    void credentialsOnlyForTheServer();
    void onlyTheListedHeaders();
    void stopNoticesEndOrAreGivenUp();
};
