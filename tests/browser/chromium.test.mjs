// End-to-end tests in Debian's Chromium (playwright-core).
import { browserTests } from './lib/scenarios.mjs';

browserTests('chromium');
