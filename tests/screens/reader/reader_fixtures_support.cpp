// The page view's fixture writer, shared with the reader's tests.
#include "../../widgets/pageview_fixtures_support.cpp"
