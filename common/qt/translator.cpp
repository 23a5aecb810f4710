/*
 * Answers Qt's translation requests from a settings object through settingValue, whose null result
 * marks a missing key.
 */
#include "common/qt/translator.h"

#include "common/log/logcall.h"
#include "common/qt/settingtext.h"

#include <QSettings>

namespace kyr {

Translator::Translator(QObject* parent) : QTranslator(parent) {}

QString Translator::translate(const char* context, const char* sourceText, const char* disambiguation, int) const {
    KYR_LOG_DETAIL("context: %s, sourceText: %s, disambiguation: %s", context, sourceText, disambiguation);
    if (!sourceText || !*sourceText) return QString("");
    QString source = QString::fromUtf8(sourceText);
    if (!m_settings) return source;
    QString value;
    if (context && *context) value = settingValue(*m_settings, QString::fromUtf8(context) + '/' + source);
    // An empty entry under the context also falls through to the plain source text. There an empty
    // entry counts as the translation, and only a missing one gives the source back.
    if (value.isEmpty()) value = settingValue(*m_settings, source);
    return value.isNull() ? source : value;
}

bool Translator::load(const QString&) { return false; }

}  // namespace kyr
