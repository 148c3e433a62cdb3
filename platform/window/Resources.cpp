/*
 * Copies a string resource out of the resource data; an unknown id gives an empty string.
 */
#include "Resources.h"

#include "DialogTemplate.h"

std::string LoadString(int id)
{
    return std::string(FindStringResource(id));
}
