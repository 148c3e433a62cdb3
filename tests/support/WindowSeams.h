#pragma once
// The windows' test seams, each set for as long as its guard lives and put
// back as it was before (see ScopedSeam.h).

#include "FileDialog.h"
#include "MessageBox.h"
#include "ScopedSeam.h"
#include "TestHooks.h"

using ScopedMessageBoxHandler = ScopedSeam<&SetMessageBoxHandler>;
using ScopedTextObserver = ScopedSeam<&SetTextObserver>;
using ScopedFileChooser = ScopedSeam<&SetFileChooserHandler>;
