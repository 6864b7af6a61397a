#pragma once

#include <QObject>

// The application's one network session, made by main and handed to every download.
class NetworkSession : public QObject
{
    Q_OBJECT

public:
    explicit NetworkSession(QObject *parent = nullptr)
        : QObject(parent)
    {
    }
};
