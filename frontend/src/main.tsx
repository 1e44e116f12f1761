import { createRoot } from 'react-dom/client';
import { AppRoot } from './app/AppRoot';
import { finishAnimationsOnShow } from './app/finishAnimationsOnShow';
import { narrowFontStacks } from './app/installedFontStacks';
import './styles.css';

const mount = document.getElementById('root');
if (!mount) {
  throw new Error('the start page has no #root element');
}
finishAnimationsOnShow();
narrowFontStacks();
createRoot(mount).render(<AppRoot />);
