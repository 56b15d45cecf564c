// The page's entry script under the address it always had: the bundle itself lives under /js/.
import './js/app.js';
