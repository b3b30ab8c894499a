export default {
  name: 'cd',
  description: 'Change the shell working directory',
  args: { generators: { trigger: () => true, getQueryTerm: (t) => t, custom: async () => [] }, suggestions: ['-', '~'] },
};
