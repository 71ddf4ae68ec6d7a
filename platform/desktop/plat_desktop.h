#pragma once
// Desktop platform services used by qvx-core (filled in by the framework's system layer).
