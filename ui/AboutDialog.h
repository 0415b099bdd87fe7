#pragma once

#include <QDialog>
#include <QString>

#include <memory>

class Ui_aboutDialog;

// The about box: the designer form "aboutDialog" on a plain dialog, with the
// link to the service's web site filled in from the site address setting.
// Made without a parent each time it is opened and released afterwards.
class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    // Links to ServiceAddress::siteUrl().
    explicit AboutDialog(QWidget* parent = nullptr);
    // Links to the given address (empty: no link is shown).
    explicit AboutDialog(const QString& siteUrl, QWidget* parent = nullptr);
    ~AboutDialog() override;

    // Replaces the form's placeholder version "2.0".
    void setVersionText(const QString& version);

    // The widgets of the form (lblVersion, label_4, buttonBox, ...).
    Ui_aboutDialog* form() const;

    // Rich text of a link whose target and shown text are both the address;
    // the address is escaped, so it cannot add markup of its own.
    static QString siteLinkHtml(const QString& siteUrl);

private:
    std::unique_ptr<Ui_aboutDialog> m_form;
};
