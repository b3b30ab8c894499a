// Answers the coding agents' questions that a window knows the answer to: the workspaces with their
// tabs and panes, the settings rows matching a query, and a change of one setting. Every failure
// becomes an {error} answer; the answer goes back under the question's request id.
import type { AgentQuestion } from '../../ports/questions.port.js';
import {
  SettingControl,
  SettingRow,
  matchingRows,
  parseSettingValue,
  searchTerms,
} from '../settings/settings-model.js';

export interface PaneFacts {
  terminalId?: string;
  folder?: string;
  /** The title of the program in the pane's terminal. */
  title?: string;
  shell?: string;
}

export interface TabFacts {
  title: string;
  active: boolean;
  /** In the pane tree's leaf order. */
  panes: PaneFacts[];
}

export interface WorkspaceFacts {
  name: string;
  active: boolean;
  open: boolean;
  /** Only for open workspaces. */
  tabs?: TabFacts[];
}

export interface AgentAnswererDeps {
  workspaces(): WorkspaceFacts[];
  /** The settings rows of the current configuration. */
  rows(): SettingRow[];
  /** Writes one key; no value resets it. Fails with the refusal's message. */
  update(key: string, value: unknown): Promise<void>;
  answer(requestId: string, answer: unknown): Promise<unknown>;
}

export interface SettingAnswer {
  key: string;
  description: string;
  takes: SettingControl;
  value: string;
  default?: string;
  setByUser: boolean;
}

function selectAction(position: number): string | undefined {
  if (position === 0) return 'select_workspace_default';
  return position <= 9 ? `select_workspace_${position}` : undefined;
}

function errorOf(message: string): { error: string } {
  return { error: message };
}

export class AgentQuestionAnswerer {
  constructor(private readonly deps: AgentAnswererDeps) {}

  /** Computes and sends the answer; a failing send (a question that timed out) is ignored. */
  async handle(question: AgentQuestion): Promise<void> {
    const answer = await this.answerOf(question);
    try {
      await this.deps.answer(question.requestId, answer);
    } catch {
      // the question is gone
    }
  }

  async answerOf(question: AgentQuestion): Promise<unknown> {
    try {
      const request = (question.request ?? {}) as { tool?: unknown; arguments?: unknown };
      const args = (
        request.arguments !== null && typeof request.arguments === 'object' ? request.arguments : {}
      ) as Record<string, unknown>;
      switch (request.tool) {
        case 'get_state':
          return this.state(question.terminalId);
        case 'read_settings':
          return this.readSettings(typeof args['query'] === 'string' ? args['query'] : '');
        case 'change_setting':
          return await this.changeSetting(typeof args['key'] === 'string' ? args['key'] : '', args['value']);
        default: {
          const tool = typeof request.tool === 'string' && request.tool !== '' ? request.tool : 'that tool';
          return errorOf(`This Zelto does not know ${tool} yet.`);
        }
      }
    } catch (e) {
      return errorOf(e instanceof Error ? e.message : String(e));
    }
  }

  state(terminalId: string | undefined): unknown {
    const asked = terminalId !== undefined && terminalId !== '';
    return {
      workspaces: this.deps.workspaces().map((w, position) => {
        const action = selectAction(position);
        return {
          name: w.name,
          active: w.active,
          open: w.open,
          ...(action === undefined ? {} : { selectAction: action }),
          ...(w.open
            ? {
                tabs: (w.tabs ?? []).map((t) => ({
                  title: t.title,
                  active: t.active,
                  panes: t.panes.map((p) => ({
                    folder: p.folder ?? '',
                    ...(p.title === undefined ? {} : { title: p.title }),
                    shell: p.shell ?? '',
                    ...(asked ? { own: p.terminalId === terminalId } : {}),
                  })),
                })),
              }
            : {}),
        };
      }),
    };
  }

  readSettings(query: string): { settings: SettingAnswer[] } {
    return {
      settings: matchingRows(this.deps.rows(), searchTerms(query)).map((r) => ({
        key: r.key,
        description: r.description,
        takes: r.control,
        value: r.value,
        ...(r.default === undefined ? {} : { default: r.default }),
        setByUser: r.modified,
      })),
    };
  }

  async changeSetting(key: string, value: unknown): Promise<unknown> {
    const row = this.deps.rows().find((r) => r.key === key);
    if (!row) return errorOf(`There is no setting ${key}. See read_settings.`);
    if (value === undefined || value === null) {
      await this.deps.update(key, undefined);
      return { changed: key, value: 'default' };
    }
    let text: string;
    if (typeof value === 'string') text = value;
    else if (typeof value === 'number' || typeof value === 'boolean') text = String(value);
    else return errorOf(`${key}: give the value as text.`);
    const parsed = parseSettingValue(row.control, text);
    if ('error' in parsed) return errorOf(`${key}: ${parsed.error}`);
    await this.deps.update(key, parsed.value);
    return { changed: key, value: text.trim() };
  }
}
