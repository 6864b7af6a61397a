#pragma once

#include "core/ResolutionChoice.h"

#include <QDialog>

class AppModel;
class QButtonGroup;
class QComboBox;
class QLabel;
class QPushButton;
class SegmentButton;

// The Settings sheet: the two play settings and the maintenance actions.
class SettingsView : public QDialog
{
    Q_OBJECT

public:
    static constexpr int sheetWidth = 440;

    explicit SettingsView(AppModel &model, QWidget *parent = nullptr);

    // "Game default", or the raw value with "x" written as " × ".
    [[nodiscard]] static QString label(ResolutionChoice choice);
    // "Remove everything", with the space it frees when that is known.
    [[nodiscard]] static QString removeLabel(const QString &installedSize);

    // Sets every widget from the model.
    void refresh();

    [[nodiscard]] SegmentButton *windowedButton() const { return m_windowed; }
    [[nodiscard]] SegmentButton *fullscreenButton() const { return m_fullscreen; }
    [[nodiscard]] QComboBox *resolutionPicker() const { return m_resolution; }
    [[nodiscard]] QPushButton *updateButton() const { return m_update; }
    [[nodiscard]] QPushButton *reinstallButton() const { return m_reinstall; }
    [[nodiscard]] QPushButton *revealButton() const { return m_reveal; }
    [[nodiscard]] QPushButton *savesButton() const { return m_saves; }
    [[nodiscard]] QLabel *noSavesNote() const { return m_noSaves; }
    [[nodiscard]] QPushButton *removeButton() const { return m_remove; }
    [[nodiscard]] QPushButton *doneButton() const { return m_done; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void fitHeight();

    AppModel &m_model;
    QButtonGroup *m_windowGroup;
    SegmentButton *m_windowed;
    SegmentButton *m_fullscreen;
    QComboBox *m_resolution;
    QPushButton *m_update;
    QPushButton *m_reinstall;
    QPushButton *m_reveal;
    QPushButton *m_saves;
    QLabel *m_noSaves;
    QPushButton *m_remove;
    QPushButton *m_done;
};
