#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <memory>

class Ui_pasteDialog;

// The links dialog: the designer form "pasteDialog" on a plain dialog. The
// user pastes links into textLinks; "Load links" accepts, "Cancel" rejects.
// Splitting the text into links is the caller's business.
class PasteDialog : public QDialog
{
    Q_OBJECT

public:
    explicit PasteDialog(QWidget* parent = nullptr);
    ~PasteDialog() override;

    // The plain text of textLinks, as typed or pasted.
    QString linksText() const;

    Ui_pasteDialog* form() const;

    // The links in `text`: the pieces between white space of every kind
    // (Unicode spaces too, such as the no-break space a browser copies),
    // in text order, empty pieces dropped, each taken unchanged.
    static QStringList splitLinks(const QString& text);

private:
    std::unique_ptr<Ui_pasteDialog> m_form;
};
