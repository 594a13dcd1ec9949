// End-to-end tests in Debian's Firefox ESR (WebDriver BiDi).
import { browserTests } from './lib/scenarios.mjs';

browserTests('firefox');
