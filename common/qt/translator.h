// A Qt translator over a language file of the same kind as the language
// texts: a text is looked up as "<context>/<source text>", then as the source
// text itself.
#pragma once

#include <QSharedPointer>
#include <QTranslator>

class QSettings;

namespace kyr {

class Translator : public QTranslator {
public:
    explicit Translator(QObject* parent = nullptr);

    // "" for a null or empty source text; the source text itself while no
    // settings are attached.
    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;

    // Attaches nothing and returns false: a translator is never loaded from a
    // file here.
    bool load(const QString& path);

private:
    QSharedPointer<QSettings> m_settings;
};

}  // namespace kyr
