#pragma once
// Faces that render every string of the program, the Chinese ones included,
// behind whatever face a template or a device context asks for.

#include <QStringList>

inline QStringList FallbackFontFamilies()
{
    return {QStringLiteral("DejaVu Sans"), QStringLiteral("WenQuanYi Zen Hei")};
}
