// The platform layer's one public header: every call into the operating system goes through here.
#pragma once

#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/DynamicLoader.h"
#include "platform/Environment.h"
#include "platform/ErrorText.h"
#include "platform/File.h"
#include "platform/MessageWindow.h"
#include "platform/Notify.h"
#include "platform/Paths.h"
#include "platform/ServiceManager.h"
#include "platform/SharedMemory.h"
#include "platform/TerminationSignals.h"
#include "platform/ThreadId.h"
