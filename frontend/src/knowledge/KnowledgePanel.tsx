import { useCallback, useEffect, useRef, useState } from 'react';
import { FileText, FolderOpen, Plus, Trash2 } from 'lucide-react';
import {
  deleteKnowledgeFile,
  getKnowledgeRoot,
  installSkillPack,
  knowledgeTabs,
  listKnowledgeFiles,
  listSkillPacks,
  pickAndImportKnowledgeFiles,
} from './knowledgeClient';
import { rejectionText } from './rejection';
import type { KnowledgeCategory, KnowledgeFileEntry, SkillPackInfo } from './types';
import './knowledge.css';

/** The root path as shown: everything up to the program's own folder left out. */
export function shortKnowledgePath(root: string): string {
  const marker = '/wrenly/';
  const at = root.lastIndexOf(marker);
  return at < 0 ? root : 'wrenly/' + root.slice(at + marker.length);
}

export function KnowledgePanel() {
  const [tab, setTab] = useState<KnowledgeCategory>('skills');
  const [files, setFiles] = useState<KnowledgeFileEntry[]>([]);
  const [root, setRoot] = useState('');
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState('');
  const [packs, setPacks] = useState<SkillPackInfo[]>([]);
  const [installing, setInstalling] = useState<string | null>(null);

  // Only the latest refresh may fill the list: a slow answer for a tab left behind is dropped.
  const generation = useRef(0);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const refresh = useCallback(async (category: KnowledgeCategory) => {
    const mine = ++generation.current;
    setLoading(true);
    setError('');
    try {
      const [entries, path] = await Promise.all([listKnowledgeFiles(category), getKnowledgeRoot()]);
      if (mine !== generation.current || !alive.current) return;
      setFiles(entries);
      setRoot(path);
    } catch (err) {
      if (mine === generation.current && alive.current) setError(rejectionText(err));
    } finally {
      if (mine === generation.current && alive.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    void refresh(tab);
  }, [tab, refresh]);

  useEffect(() => {
    listSkillPacks().then(
      (list) => {
        if (alive.current) setPacks(list);
      },
      () => {},
    );
  }, []);

  const install = async (packId: string) => {
    setInstalling(packId);
    setError('');
    try {
      await installSkillPack(packId);
      if (!alive.current) return;
      if (tab === 'skills') await refresh('skills');
      else setTab('skills');
    } catch (err) {
      if (alive.current) setError(rejectionText(err));
    } finally {
      if (alive.current) setInstalling(null);
    }
  };

  const addFiles = async () => {
    setError('');
    try {
      await pickAndImportKnowledgeFiles(tab);
      if (alive.current) await refresh(tab);
    } catch (err) {
      if (alive.current) setError(rejectionText(err));
    }
  };

  const remove = async (id: string) => {
    try {
      await deleteKnowledgeFile(id);
      if (alive.current) await refresh(tab);
    } catch (err) {
      if (alive.current) setError(rejectionText(err));
    }
  };

  return (
    <div className="knowledge-panel">
      <p className="knowledge-intro">
        Add skills, agent briefs, and reference files. Wrenly agents update <code>INDEX.md</code> and{' '}
        <code>user-preferences.md</code> as you work.
      </p>

      {packs.length > 0 && (
        <div className="knowledge-skill-packs">
          <h3 className="knowledge-packs-title">Starter packs</h3>
          <ul className="knowledge-packs-list">
            {packs.map((pack) => (
              <li key={pack.id} className="knowledge-pack-item">
                <div className="knowledge-pack-info">
                  <strong>{pack.name}</strong>
                  <p className="knowledge-muted">{pack.description}</p>
                  <span className="knowledge-muted">{pack.skillCount} skills</span>
                </div>
                <button
                  type="button"
                  className="btn secondary btn-sm"
                  disabled={installing !== null}
                  onClick={() => void install(pack.id)}
                >
                  {installing === pack.id ? 'Installing…' : 'Install'}
                </button>
              </li>
            ))}
          </ul>
        </div>
      )}

      <div className="knowledge-tabs" role="tablist" aria-label="Knowledge categories">
        {knowledgeTabs.map((t) => (
          <button
            key={t.id}
            type="button"
            role="tab"
            aria-selected={t.id === tab}
            className={t.id === tab ? 'knowledge-tab active' : 'knowledge-tab'}
            onClick={() => setTab(t.id)}
          >
            <span aria-hidden="true">{t.emoji}</span> {t.label}
          </button>
        ))}
      </div>

      <div className="knowledge-toolbar">
        <button type="button" className="btn primary knowledge-add-btn" onClick={() => void addFiles()}>
          <Plus size={16} aria-hidden="true" />
          Add files
        </button>
        {root !== '' && (
          <span className="knowledge-path" title={root}>
            <FolderOpen size={12} aria-hidden="true" /> {shortKnowledgePath(root)}
          </span>
        )}
      </div>

      {error !== '' && <p className="onboarding-error">{error}</p>}
      {loading && <p className="knowledge-muted">Loading…</p>}

      <ul className="knowledge-list">
        {files.length === 0 && !loading ? (
          <li className="knowledge-empty">
            No files yet — tap <strong>Add files</strong> to upload `.md`, `.txt`, or `.json`.
          </li>
        ) : (
          files.map((file) => (
            <li key={file.id} className="knowledge-item">
              <FileText size={14} className="knowledge-item-icon" aria-hidden="true" />
              <div className="knowledge-item-meta">
                <span className="knowledge-item-name">{file.name}</span>
                <span className="knowledge-muted">
                  {(file.size_bytes / 1024).toFixed(1)} KB · {file.category}
                </span>
              </div>
              <button
                type="button"
                className="icon-btn"
                title="Remove"
                aria-label={`Remove ${file.name}`}
                onClick={() => void remove(file.id)}
              >
                <Trash2 size={14} aria-hidden="true" />
              </button>
            </li>
          ))
        )}
      </ul>
    </div>
  );
}
