/*
 * Qt Test calls these private slots in order; a slot ending in _data fills the table from which
 * its partner is run once per row.
 */
#pragma once
#include <QObject>

class ProtocolTest : public QObject {
    Q_OBJECT
private slots:
    void unscramble_data();
    void unscramble();
    void addresses_data();
    void addresses();
    void proxy_data();
    void proxy();
    void replyLines_data();
    void replyLines();
    void replyKind_data();
    void replyKind();
    void idleParameters_data();
    void idleParameters();
    void journalHidesPassword();
    void pause_data();
    void pause();
    void rotation_data();
    void rotation();
    void bodies();
};
