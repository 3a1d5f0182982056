#pragma once
// The program folder of a dispatcher workstation: the reference copy of its selection table
// (VeskDB/Src), its journal-archive folder (logs) and the four wave files it plays from there.
#include <QString>
#include <QStringList>

// Creates what is missing; never replaces a file or table that exists. Returns what was created.
QStringList createWorkstationFolder(const QString &root, const QString &tablePassword);

// The four wave files the workstation plays (Alarm, Fire, Trouble, Warn) written into `folder`
// where missing. Returns the names written; throws when one cannot be written.
QStringList writeWaveFiles(const QString &folder);

// A wave file (PCM, 16 bits, mono, 22050 Hz) of `beeps` tones of `hz` hertz, 0.25 s each with a pause.
bool writeToneWave(const QString &path, int hz, int beeps);
